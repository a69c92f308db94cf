// Finding the game: the installations the stores record (Steam, GOG, Epic
// Games), the verdict on a folder, and the store a folder belongs to. Nothing
// is cached or written; every call reads the registry and the disk afresh.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "json/writer.h"

namespace zv {

namespace fs = std::filesystem;

inline constexpr std::string_view kSteamAppId = "292030";
inline constexpr std::array<std::string_view, 2> kGogProductIds{"1207664663", "1495134320"};

// One installation as a store records it; its folder is not checked.
struct GameCandidate {
  fs::path dir;
  std::string store;  // steam, gog or epic
  bool operator==(const GameCandidate&) const = default;
};

// A judged folder, as the page shows it.
struct GameLocation {
  std::optional<std::string> dir;  // none only in the unknown location
  std::string store;               // steam, gog, epic or unknown
  std::string status;              // found, remaster or missing
  std::optional<std::string> message;
  bool operator==(const GameLocation&) const = default;
};

// {"dir", "store", "status", "message"} in this order.
json::Document game_location_to_json(const GameLocation& location);

// Steam (at most one), GOG (at most two, in product order), Epic (at most one).
std::vector<GameCandidate> detect_game_installs();
// The folder's verdict; the store is kept as given, also when no game is there.
GameLocation judge_game_dir(const fs::path& dir, std::string_view store);
GameLocation unknown_game_location();
// The first detected folder holding the current edition, else the first one
// holding the older edition, else the unknown location.
GameLocation locate_game();
std::string detect_store(const fs::path& dir);

// The string members of an Epic Games install record (`.item`) that the
// launcher uses; a member that is missing or no string is empty text.
struct EpicInstallRecord {
  std::optional<std::string> install_location;  // none when missing or no string
  std::string launch_executable;
  std::string display_name;
  std::string catalog_namespace;
  std::string catalog_item_id;
  std::string app_name;
};
// The record of one JSON document, a leading UTF-8 byte-order mark dropped;
// none when the text is not one.
std::optional<EpicInstallRecord> read_epic_install_record(std::string_view text);

// The install folder of the game among the Epic Games launcher's manifests.
std::optional<fs::path> find_epic_install(const fs::path& manifests_dir);
// The library folders of libraryfolders.vdf, then the Steam folder itself.
std::vector<fs::path> steam_library_folders(const fs::path& steam_dir);
// The quoted strings of one line of Valve KeyValues text, escapes resolved.
std::vector<std::string> vdf_line_tokens(std::string_view line);

// The path's text with `\` made `/`, trailing `/` removed, in lower case.
std::string normalized_install_path(const fs::path& path);
// `ProgramData`, or C:\ProgramData when it is unset or not valid Unicode.
fs::path program_data_dir();
// The Epic Games launcher's install records under program_data_dir().
fs::path epic_manifests_dir();

}  // namespace zv
