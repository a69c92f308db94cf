// The install stamp `zornivel.json` at the top of every copy of a component the
// launcher builds: what the copy holds, where it came from, what it links
// into the game. Its presence marks the launcher's own copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zv {

inline constexpr std::string_view kStampFileName = "zornivel.json";

struct Stamp {
  std::optional<std::string> component;  // voice, video
  std::string version;
  std::string installed_at;  // format_utc_rfc3339
  // Paths relative to the copy, with `/`, to SHA-256 (64 lowercase hex digits)
  // and to sizes in bytes. Outside input: check a path before joining it.
  std::map<std::string, std::string> files;
  std::map<std::string, std::uint64_t> sizes;
  std::optional<std::string> channel;
  std::optional<std::string> build;
  std::vector<std::string> links;  // game-relative paths, `/` separators

  bool operator==(const Stamp&) const = default;
};

// mods/<dir> in the game folder: the live copy of a component.
std::filesystem::path mod_folder(const std::filesystem::path& game_dir, std::string_view dir);

// The stamp of a stamp file's text, or none when it is not a valid stamp.
std::optional<Stamp> parse_stamp(std::string_view text);
// Pretty-printed JSON, keys in their fixed order, no final line break.
std::string stamp_to_text(const Stamp& stamp);

// The stamp in the folder, or none when it is missing, unreadable or invalid.
// A folder or stamp file that is a link holds no stamp: a copy is the
// launcher's own only where it stands itself.
std::optional<Stamp> read_stamp(const std::filesystem::path& folder);
std::optional<Stamp> read_mod_stamp(const std::filesystem::path& game_dir, std::string_view dir);
// Replaces the folder's stamp atomically; gives the file-system error.
std::error_code write_stamp(const std::filesystem::path& folder, const Stamp& stamp);
// The same for a copy below `root`, no link below `root` followed.
std::error_code write_stamp(const std::filesystem::path& folder, const Stamp& stamp, const std::filesystem::path& root);

// YYYY-MM-DDTHH:MM:SSZ in UTC; the fraction of a second is dropped.
std::string format_utc_rfc3339(std::chrono::system_clock::time_point time);

}  // namespace zv
