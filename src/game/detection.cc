/*
 * Turns the stores' records into game folders and judges what those folders hold. Steam is
 * followed from its install path through its libraries to an app manifest, GOG through a registry
 * value per product, and Epic Games through JSON records in a manifests folder.
 * detect_game_installs gathers the candidates in that order without checking them, and locate_game
 * then judges them one by one. detect_store goes the other way, from a folder to its store.
 * Records that cannot be read are passed over, not reported.
 */
#include "game/detection.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "json/reader.h"
#include "platform/environment.h"
#include "platform/facility.h"
#include "platform/registry.h"
#include "game/steamcfg.h"
#include "release/catalogue.h"
#include "shell/files.h"

namespace zv {
namespace {

using platform::RegistryHive;

// Ends in a backslash because the product id is appended straight to it.
constexpr std::string_view kGogGamesKey = R"(SOFTWARE\WOW6432Node\GOG.com\Games\)";
constexpr std::string_view kDefaultProgramData = R"(C:\ProgramData)";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultSteamInstallDir = "The Witcher 3";
constexpr std::string_view kRemasterMessage = "Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії";
constexpr std::string_view kMissingMessage = R"(У цій теці нема bin\x64_dx12\witcher3.exe)";

// The lines of a text split at LF, a CR before the LF dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Only a CR that stood before an LF goes: `a\r\nb\r` gives `a` and `b\r`. A final LF adds no
    // empty line, because the loop ends once the text is used up.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The second token of the first line whose first token is `key` (ASCII case
// ignored) and that has at least two.
std::optional<std::string> vdf_value(std::string_view line, std::string_view key) {
  std::vector<std::string> tokens = vdf_line_tokens(line);
  // A block name such as `"libraryfolders"` stands alone on its line, so it has one token and no
  // value.
  if (tokens.size() < 2 || !equals_ignoring_ascii_case(tokens[0], key)) return std::nullopt;
  return tokens[1];
}

// Unreadable and not UTF-8 both come back as none, which lets callers treat a damaged file like an
// absent one.
std::optional<std::string> read_utf8_text(const fs::path& path) {
  std::optional<std::string> text = read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<GameCandidate> steam_candidate() {
  const std::optional<fs::path> steam = steam_install_path();
  if (!steam) return std::nullopt;
  const std::string manifest_name = "appmanifest_" + std::string(kSteamAppId) + ".acf";
  // The first library with a readable manifest decides, even if the folder it names is gone; later
  // libraries are then not looked at.
  for (const fs::path& library : steam_library_folders(*steam)) {
    std::optional<std::string> manifest = read_utf8_text(library / "steamapps" / manifest_name);
    if (!manifest) continue;
    std::string install_dir(kDefaultSteamInstallDir);
    for (std::string_view line : text_lines(*manifest)) {
      if (auto value = vdf_value(line, "installdir")) {
        install_dir = *value;
        break;
      }
    }
    return GameCandidate{library / "steamapps" / "common" / text_path(install_dir), "steam"};
  }
  return std::nullopt;
}

// Slashes and case are evened out first, so `bin\x64_dx12\Witcher3.exe` ends with `/witcher3.exe`.
// The slash in that suffix keeps `xwitcher3.exe` out. The display name, in contrast, is matched
// with its case.
bool is_game_record(const EpicInstallRecord& record) {
  std::string exe = record.launch_executable;
  std::replace(exe.begin(), exe.end(), '\\', '/');
  exe = unicode_lower(exe);
  return exe == "witcher3.exe" || exe.ends_with("/witcher3.exe") ||
         record.display_name.find("Witcher 3") != std::string::npos;
}

}  // namespace

json::Document game_location_to_json(const GameLocation& location) {
  json::Document doc = json::Document::object();
  doc["dir"] = json::or_null(location.dir);
  doc["store"] = location.store;
  doc["status"] = location.status;
  doc["message"] = json::or_null(location.message);
  return doc;
}

// The order matters to locate_game, which takes the first candidate that holds the current
// edition.
std::vector<GameCandidate> detect_game_installs() {
  std::vector<GameCandidate> candidates;
  if (auto steam = steam_candidate()) candidates.push_back(std::move(*steam));
  for (std::string_view id : kGogProductIds) {
    auto path = platform::facility<platform::Registry>().read_string(
        RegistryHive::local_machine, std::string(kGogGamesKey) + std::string(id), "path");
    if (path) candidates.push_back({text_path(*path), "gog"});
  }
  if (auto epic = find_epic_install(epic_manifests_dir())) candidates.push_back({std::move(*epic), "epic"});
  return candidates;
}

GameLocation judge_game_dir(const fs::path& dir, std::string_view store) {
  // Starts as `found` without a message; the other two verdicts overwrite both.
  GameLocation location{path_text(dir), std::string(store), "found", std::nullopt};
  switch (check_game_exe(dir)) {
    case GameExeKind::found:
      break;
    case GameExeKind::remaster:
      location.status = "remaster";
      location.message = std::string(kRemasterMessage);
      break;
    case GameExeKind::missing:
      location.status = "missing";
      location.message = std::string(kMissingMessage);
      break;
  }
  return location;
}

GameLocation unknown_game_location() { return GameLocation{std::nullopt, "unknown", "missing", std::nullopt}; }

GameLocation locate_game() {
  std::optional<GameLocation> remaster;
  for (const GameCandidate& candidate : detect_game_installs()) {
    GameLocation location = judge_game_dir(candidate.dir, candidate.store);
    if (location.status == "found") return location;
    // Only the first older edition is remembered, and the search goes on, since a later candidate
    // may still hold the current one. Missing folders leave no trace in the result.
    if (location.status == "remaster" && !remaster) remaster = std::move(location);
  }
  return remaster ? *remaster : unknown_game_location();
}

std::string detect_store(const fs::path& dir) {
  // Decided from the path's text alone, in any case of letters, so the folder need not exist. The
  // cheaper signs come before the Epic Games records, which have to be listed and parsed.
  if (unicode_lower(path_text(dir)).find("steamapps") != std::string::npos) return "steam";
  for (std::string_view id : kGogProductIds) {
    if (path_exists(dir / ("goggame-" + std::string(id) + ".info"))) return "gog";
  }
  if (path_exists(dir / ".egstore")) return "epic";
  if (auto epic = find_epic_install(epic_manifests_dir())) {
    if (normalized_install_path(*epic) == normalized_install_path(dir)) return "epic";
  }
  return "unknown";
}

std::optional<EpicInstallRecord> read_epic_install_record(std::string_view text) {
  // The Epic Games launcher writes some records with a UTF-8 byte-order mark.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  try {
    json::Reader r(text);
    EpicInstallRecord record;
    // Valid JSON that is no object still gives a record, with its members empty; is_game_record
    // then turns it down.
    if (r.peek() != json::Kind::Object) {
      r.skip_value();
    } else {
      r.begin_object();
      std::string key;
      while (r.next_key(key)) {
        // Made anew for each member, so a value that is no string resets its field to empty, or to
        // none for the install location.
        std::optional<std::string> string_value;
        if (r.peek() == json::Kind::String) {
          string_value = r.read_string();
        } else {
          r.skip_value();
        }
        if (key == "LaunchExecutable") record.launch_executable = string_value.value_or("");
        if (key == "DisplayName") record.display_name = string_value.value_or("");
        if (key == "InstallLocation") record.install_location = string_value;
        if (key == "CatalogNamespace") record.catalog_namespace = string_value.value_or("");
        if (key == "CatalogItemId") record.catalog_item_id = string_value.value_or("");
        if (key == "AppName") record.app_name = string_value.value_or("");
      }
    }
    // Rejects text after the document: `{...} x` throws here and the result is none, although the
    // members were already read.
    r.finish();
    return record;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::optional<fs::path> find_epic_install(const fs::path& manifests_dir) {
  DirListing listing(manifests_dir);
  while (auto entry = next_dir_entry(listing)) {
    if (entry->path.extension() != ".item") continue;
    std::optional<std::string> text = read_file(entry->path);
    if (!text) continue;
    std::optional<EpicInstallRecord> record = read_epic_install_record(*text);
    // A matching record without a text location does not end the search; a later record may have
    // one.
    if (!record || !is_game_record(*record) || !record->install_location) continue;
    return text_path(*record->install_location);
  }
  return std::nullopt;
}

std::vector<fs::path> steam_library_folders(const fs::path& steam_dir) {
  std::vector<fs::path> folders;
  // A library file that cannot be read becomes empty text, which leaves only the Steam folder
  // below.
  const std::string text = read_utf8_text(steam_dir / "steamapps" / "libraryfolders.vdf").value_or("");
  for (std::string_view line : text_lines(text)) {
    if (auto path = vdf_value(line, "path")) folders.push_back(text_path(*path));
  }
  // Added even if the file already listed it. The repeat costs steam_candidate at most one more
  // look for a manifest.
  folders.push_back(steam_dir);
  return folders;
}

std::vector<std::string> vdf_line_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  bool inside = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!inside) {
      if (c == '"') {
        tokens.emplace_back();
        inside = true;
      }
    } else if (c == '\\') {
      // A backslash takes the next character as it is, so `\\` gives one backslash and `c\nd`
      // gives `cnd`. At the end of the line it has nothing to take and is dropped.
      if (i + 1 < line.size()) tokens.back() += line[++i];
    } else if (c == '"') {
      inside = false;
    } else {
      tokens.back() += c;
    }
  }
  // A quote left open still counts as a token, holding the text up to the end of the line.
  return tokens;
}

std::string normalized_install_path(const fs::path& path) {
  std::string text = path_text(path);
  // Has to come before the trimming, so that trailing backslashes go too: `D:\Games\W3\\` ends as
  // `d:/games/w3`. The result is for comparing, not for opening files.
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.ends_with('/')) text.pop_back();
  return unicode_lower(text);
}

fs::path program_data_dir() {
  std::optional<std::string> value = platform::env_var("ProgramData");
  if (!value || !json::is_valid_utf8(*value)) return fs::path(std::string(kDefaultProgramData));
  return text_path(*value);
}

fs::path epic_manifests_dir() { return program_data_dir() / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests"; }

}  // namespace zv
