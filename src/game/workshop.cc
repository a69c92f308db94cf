/*
 * Finds Workshop items that hold a component's marker file or folder, and has a child process
 * unsubscribe from given items. A query collects the content folders of the Steam libraries,
 * searches each item's tree to a fixed depth, and keeps the answers in a mutex-guarded memo that
 * is checked against folder versions before reuse. The unsubscribe side filters the ids, runs this
 * same executable in a special mode and turns its output lines into finished ids and an error
 * message.
 */
#include "game/workshop.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "game/detection.h"
#include "game/steam_unsubscribe.h"
#include "game/steamcfg.h"
#include "game/words.h"
#include "json/reader.h"
#include "platform/child_run.h"
#include "platform/facility.h"
#include "platform/registry.h"
#include "shell/file_memo.h"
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

// Content folders to search, without repeats. The library around the game comes first, found by
// climbing to the nearest folder named steamapps, so it is covered even when Steam's install path
// is unknown.
std::vector<fs::path> content_roots(const fs::path& game_dir) {
  std::vector<fs::path> roots;
  for (fs::path folder = game_dir; !folder.empty(); folder = folder.parent_path()) {
    if (equals_ignoring_ascii_case(path_text(folder.filename()), "steamapps")) {
      roots.push_back(content_root(folder));
      break;
    }
    // The root of an absolute path is its own parent, so without this check the climb would not
    // end there.
    if (folder == folder.parent_path()) break;
  }
  const std::optional<fs::path> steam = steam_install_path();
  if (!steam) return roots;
  for (const fs::path& library : steam_library_folders(*steam)) {
    fs::path root = content_root(library / "steamapps");
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

using Clock = std::chrono::system_clock;

// One marker search of a folder tree: its answer and every folder it listed,
// each with its version from just before the listing. While none of them has
// changed, the search would answer the same.
struct MarkerSearch {
  bool found = false;
  bool keepable = true;
  std::vector<std::pair<fs::path, FileVersion>> listed;

  // Compares versions without listing anything, which makes it cheaper than a new search. A folder
  // that is gone or unreadable counts as changed.
  bool still_holds() const {
    for (const auto& [folder, version] : listed) {
      platform::FileInfo info;
      if (platform::file_info(folder, info) || file_version(info) != version) return false;
    }
    return true;
  }
};

// Depth-first search that stops at the first marker. `depth` counts the levels still to enter: at
// 0 the folder's entries are checked but its subfolders are not opened. An id other than "voice"
// or "video" matches nothing.
bool search_marker(const fs::path& folder, std::string_view component_id, int depth, MarkerSearch& search,
                   Clock::time_point now) {
  platform::FileInfo info;
  // The version is taken before the listing, so a change made during the listing shows up later as
  // a mismatch. A folder whose version can't be read or isn't settled makes the whole search unfit
  // to keep, though its answer still counts for this query.
  if (platform::file_info(folder, info) || !is_settled(file_version(info), now)) {
    search.keepable = false;
  } else {
    search.listed.emplace_back(folder, file_version(info));
  }
  DirListing listing(folder);
  while (auto entry = next_dir_entry(listing)) {
    const bool is_folder = is_real_folder(*entry);
    const std::string name = unicode_lower(path_text(entry->path.filename()));
    if (component_id == "voice" && !is_folder && name == "plpc.w3speech") return true;
    if (component_id == "video" && is_folder && name.rfind("modzornivelvideo", 0) == 0) return true;
    if (is_folder && depth > 0 && search_marker(entry->path, component_id, depth - 1, search, now)) return true;
  }
  return false;
}

MarkerSearch search_item(const fs::path& item, std::string_view component_id, Clock::time_point now) {
  MarkerSearch search;
  search.found = search_marker(item, component_id, kMarkerDepth, search, now);
  return search;
}

// The items of one content folder, in listing order, with their searches for
// one component. Kept between queries: a Workshop library holds hundreds of
// items and each query would list every one of them again.
struct RootSearch {
  FileVersion version;
  std::vector<std::pair<fs::path, MarkerSearch>> items;  // item folder, search
};

// Guards `memo`, whose entries are shared as const: a query may go on reading one after another
// thread has replaced it.
std::mutex memo_lock;
std::map<std::string, std::shared_ptr<const RootSearch>> memo;

// Answers for one content folder and one component, reusing what still holds. A root that is
// missing or is not a folder gives an empty result and leaves the memo alone.
std::shared_ptr<const RootSearch> search_root(const fs::path& root, std::string_view component_id) {
  const Clock::time_point now = Clock::now();
  platform::FileInfo info;
  if (platform::file_info(root, info) || info.type != fs::file_type::directory) return std::make_shared<RootSearch>();
  const std::string key = path_text(root) + '\n' + std::string(component_id);
  std::shared_ptr<const RootSearch> known;
  {
    // The lock is held just to copy the pointer, so slow disk work doesn't block other queries.
    // Two threads may search the same root at once; the later one then settles what the memo
    // holds.
    std::lock_guard hold(memo_lock);
    if (auto it = memo.find(key); it != memo.end()) known = it->second;
  }
  std::shared_ptr<RootSearch> found;
  if (known && known->version == file_version(info)) {
    // While every item's search still holds, the kept one is the answer as it is.
    const auto& items = known->items;
    auto changed = std::find_if(items.begin(), items.end(), [](const auto& item) { return !item.second.still_holds(); });
    if (changed == items.end()) return known;
    // Other threads may hold the kept result, so the changes go into a copy. Items before the
    // first changed one were just checked and are skipped: if the seventh item changed, checking
    // resumes there and only items that no longer hold are searched again.
    found = std::make_shared<RootSearch>(*known);
    for (auto it = found->items.begin() + (changed - items.begin()); it != found->items.end(); ++it) {
      if (!it->second.still_holds()) it->second = search_item(it->first, component_id, now);
    }
  } else {
    found = std::make_shared<RootSearch>();
    found->version = file_version(info);
    DirListing listing(root);
    while (auto entry = next_dir_entry(listing)) {
      if (is_real_folder(*entry)) {
        found->items.emplace_back(entry->path, search_item(entry->path, component_id, now));
      }
    }
  }
  // One unsettled folder anywhere under the root keeps the whole result out of the memo.
  const bool keepable =
      is_settled(found->version, now) &&
      std::all_of(found->items.begin(), found->items.end(), [](const auto& item) { return item.second.keepable; });
  std::lock_guard hold(memo_lock);
  if (keepable) {
    memo[key] = found;
  } else {
    // Dropping the older entry makes the next query search this root afresh; the caller still gets
    // the current result.
    memo.erase(key);
  }
  return found;
}

// The line after every leading "error", trimmed.
std::string error_message(std::string_view line) {
  constexpr std::string_view kError = "error";
  while (line.starts_with(kError)) line.remove_prefix(kError.size());
  return std::string(trim_unicode_space(line));
}

// Takes one report line, such as "ok 42" or "fail 42 5"; a failure without a code shows "?". Blank
// lines, unknown words, and an "ok", "skip" or "fail" without an id change nothing. A later error
// replaces an earlier one, while finished ids add up.
void read_output_line(std::string_view line, UnsubscribeHelperResult& result) {
  const std::vector<std::string_view> words = split_unicode_words(line);
  if (words.empty()) return;
  const std::string_view first = words[0];
  if ((first == "ok" || first == "skip") && words.size() > 1) {
    result.done.emplace_back(words[1]);
  } else if (first == "fail" && words.size() > 1) {
    result.error = "Steam не відписав " + std::string(words[1]) + " (код " +
                   std::string(words.size() > 2 ? words[2] : "?") + ")";
  } else if (first == "init" && words.size() > 1 && words[1] == "fail") {
    result.error = "Steam не відповів: він запущений і ти в нього увійшов?";
  } else if (first == "error") {
    result.error = error_message(line);
  }
}

// bin/x64_dx12/steam_api64.dll, else bin/x64/steam_api64.dll.
std::optional<fs::path> steam_api_library(const fs::path& game_dir) {
  for (const char* edition : {"x64_dx12", "x64"}) {
    fs::path library = game_dir / "bin" / edition / "steam_api64.dll";
    std::error_code ec;
    if (fs::is_regular_file(library, ec)) return library;
  }
  return std::nullopt;
}

}  // namespace

UnsubscribeHelperResult parse_unsubscribe_output(std::string_view output) {
  UnsubscribeHelperResult result;
  if (!json::is_valid_utf8(output)) return result;
  std::string_view rest = output;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Only a carriage return before a line feed is removed here; one at the very end of the output
    // is left to the word splitter, which treats it as white space.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_output_line(line, result);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

std::chrono::milliseconds unsubscribe_time_limit(std::size_t items) {
  // Three items give 25 + 16 * 3 = 73 seconds, returned as 73000 milliseconds.
  return kHelperStartTime + kHelperTimePerItem * static_cast<long>(items);
}

UnsubscribeHelperResult run_unsubscribe_helper(const fs::path& game_dir, const std::vector<std::string>& ids) {
  std::vector<std::string> valid;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(valid), [](const std::string& id) {
    return is_valid_item_id(id);
  });
  // With no usable id no child is started, and the empty result carries no error either.
  if (valid.empty()) return {};
  std::optional<fs::path> library = steam_api_library(game_dir);
  if (!library) return {{}, "У теці гри нема steam_api64.dll"};
  std::optional<fs::path> program = platform::own_executable_path();
  if (!program) return {{}, "no exe"};

  platform::ChildRunRequest request;
  request.program = *program;
  // The child gets the mode flag first, then the library's path, then the ids.
  request.args = {std::string(kUnsubscribeFlag), path_text(*library)};
  request.args.insert(request.args.end(), valid.begin(), valid.end());
  // Steam's library reads the app id from the environment, because the child is not started by
  // Steam as the game.
  request.env = {{"SteamAppId", std::string(kSteamAppId)}, {"SteamGameId", std::string(kSteamAppId)}};
  request.time_limit = unsubscribe_time_limit(valid.size());
  platform::ChildRunResult run = platform::facility<platform::ChildRunner>().run(request);
  // Output is parsed only when the child ended by itself. After a timeout no id counts as done,
  // even if the child had already reported some.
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

// A one-off search that neither reads nor fills the memo.
bool has_component_marker(const fs::path& folder, std::string_view component_id, int depth) {
  MarkerSearch search;
  return search_marker(folder, component_id, depth, search, Clock::now());
}

// An id present in two libraries is listed twice, so callers that need unique ids must filter
// them.
std::vector<std::string> find_workshop_copies(const fs::path& game_dir, std::string_view component_id) {
  std::vector<std::string> ids;
  for (const fs::path& root : content_roots(game_dir)) {
    const std::shared_ptr<const RootSearch> found = search_root(root, component_id);
    for (const auto& [item, search] : found->items) {
      std::string id = path_text(item.filename());
      // Item folders whose names are not valid ids are searched and remembered like the others,
      // and are dropped only here.
      if (search.found && is_valid_item_id(id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

}  // namespace zv
