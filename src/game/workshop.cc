#include "game/workshop.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "game/detection.h"
#include "game/steam_unsubscribe.h"
#include "json/reader.h"
#include "platform/child_run.h"
#include "platform/facility.h"
#include "platform/registry.h"
#include "shell/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr int kMarkerDepth = 4;
// The child loads and initialises Steam's library, then waits up to 15 s for
// each subscribed item; its limit covers every wait, so a slow Steam never
// has the launcher end a run that is still doing its work.
constexpr std::chrono::seconds kHelperStartTime{25};
constexpr std::chrono::seconds kHelperTimePerItem{16};

// A folder here is a real directory: links to folders are neither searched nor counted.
bool is_real_folder(const DirEntry& entry) { return entry.type == fs::file_type::directory; }

fs::path content_root(const fs::path& steamapps) { return steamapps / "workshop" / "content" / kSteamAppId; }

std::vector<fs::path> content_roots(const fs::path& game_dir) {
  std::vector<fs::path> roots;
  for (fs::path folder = game_dir; !folder.empty(); folder = folder.parent_path()) {
    if (equals_ignoring_ascii_case(path_text(folder.filename()), "steamapps")) {
      roots.push_back(content_root(folder));
      break;
    }
    if (folder == folder.parent_path()) break;
  }
  auto steam = platform::facility<platform::Registry>().read_string(platform::RegistryHive::current_user,
                                                                     R"(Software\Valve\Steam)", "SteamPath");
  if (!steam) return roots;
  for (const fs::path& library : steam_library_folders(fs::path(*steam))) {
    fs::path root = content_root(library / "steamapps");
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

bool is_unicode_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string_view trim_spaces(std::u16string_view text) {
  while (!text.empty() && is_unicode_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> words_of(std::u16string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && !is_unicode_space(line[i])) continue;
    if (i > start) words.push_back(utf8_from_utf16(line.substr(start, i - start)));
    start = i + 1;
  }
  return words;
}

// The line after every leading "error", trimmed.
std::string error_message(std::u16string_view line) {
  constexpr std::u16string_view kError = u"error";
  while (line.starts_with(kError)) line.remove_prefix(kError.size());
  return utf8_from_utf16(trim_spaces(line));
}

void read_output_line(std::u16string_view line, UnsubscribeHelperResult& result) {
  const std::vector<std::string> words = words_of(line);
  if (words.empty()) return;
  const std::string& first = words[0];
  if ((first == "ok" || first == "skip") && words.size() > 1) {
    result.done.push_back(words[1]);
  } else if (first == "fail" && words.size() > 1) {
    result.error = "Steam не відписав " + words[1] + " (код " + (words.size() > 2 ? words[2] : "?") + ")";
  } else if (first == "init" && words.size() > 1 && words[1] == "fail") {
    result.error = "Steam не відповів: він запущений і ти в нього увійшов?";
  } else if (first == "error") {
    result.error = error_message(line);
  }
}

// bin/x64_dx12/steam_api64.dll, else bin/x64/steam_api64.dll.
std::optional<fs::path> steam_api_library(const fs::path& game_dir) {
  for (const char* edition : {"bin/x64_dx12", "bin/x64"}) {
    fs::path library = game_dir / edition / "steam_api64.dll";
    std::error_code ec;
    if (fs::is_regular_file(library, ec)) return library;
  }
  return std::nullopt;
}

}  // namespace

UnsubscribeHelperResult parse_unsubscribe_output(std::string_view output) {
  UnsubscribeHelperResult result;
  if (!json::is_valid_utf8(output)) return result;
  const std::u16string text = utf16_from_utf8(output);
  std::u16string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find(u'\n');
    std::u16string_view line = rest.substr(0, end);
    if (end != std::u16string_view::npos && line.ends_with(u'\r')) line.remove_suffix(1);
    read_output_line(line, result);
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

std::chrono::milliseconds unsubscribe_time_limit(std::size_t items) {
  return kHelperStartTime + kHelperTimePerItem * static_cast<long>(items);
}

UnsubscribeHelperResult run_unsubscribe_helper(const fs::path& game_dir, const std::vector<std::string>& ids) {
  std::vector<std::string> valid;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(valid), [](const std::string& id) {
    return is_valid_item_id(id);
  });
  if (valid.empty()) return {};
  std::optional<fs::path> library = steam_api_library(game_dir);
  if (!library) return {{}, "У теці гри нема steam_api64.dll"};
  std::optional<fs::path> program = platform::own_executable_path();
  if (!program) return {{}, "no exe"};

  platform::ChildRunRequest request;
  request.program = *program;
  request.args = {std::string(kUnsubscribeFlag), library->string()};
  request.args.insert(request.args.end(), valid.begin(), valid.end());
  request.env = {{"SteamAppId", std::string(kSteamAppId)}, {"SteamGameId", std::string(kSteamAppId)}};
  request.time_limit = unsubscribe_time_limit(valid.size());
  platform::ChildRunResult run = platform::facility<platform::ChildRunner>().run(request);
  switch (run.ended) {
    case platform::ChildRunResult::Ended::not_started:
      return {{}, "Не вдалося звернутися до Steam: " + os_error_text(run.error)};
    case platform::ChildRunResult::Ended::timed_out:
      return {{}, "Steam не відповів вчасно"};
    case platform::ChildRunResult::Ended::exited:
      break;
  }
  return parse_unsubscribe_output(run.output);
}

bool is_valid_item_id(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_component_marker(const fs::path& folder, std::string_view component_id, int depth) {
  DirListing listing(folder);
  while (auto entry = next_dir_entry(listing)) {
    const bool is_folder = is_real_folder(*entry);
    const std::string name = unicode_lower(path_text(entry->path.filename()));
    if (component_id == "voice" && !is_folder && name == "plpc.w3speech") return true;
    if (component_id == "video" && is_folder && name.rfind("modzornivelvideo", 0) == 0) return true;
    if (is_folder && depth > 0 && has_component_marker(entry->path, component_id, depth - 1)) return true;
  }
  return false;
}

std::vector<std::string> find_workshop_copies(const fs::path& game_dir, std::string_view component_id) {
  std::vector<std::string> ids;
  for (const fs::path& root : content_roots(game_dir)) {
    DirListing listing(root);
    while (auto entry = next_dir_entry(listing)) {
      if (!is_real_folder(*entry) || !has_component_marker(entry->path, component_id, kMarkerDepth)) continue;
      std::string id = path_text(entry->path.filename());
      if (is_valid_item_id(id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

}  // namespace zv
