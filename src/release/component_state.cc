#include "release/component_state.h"

#include <atomic>
#include <charconv>
#include <unordered_map>

#include "base/ascii.h"
#include "base/path_text.h"
#include "platform/file.h"
#include "platform/file_digest.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/file_memo.h"
#include "shell/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kHashedBelow = 1 << 20;
constexpr std::string_view kScriptConfigPath = "content/scripts/local/zornivel_config.ws";

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    numbers.push_back(ec == std::errc() ? number : 0);
    (void)end;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

FolderMemo<std::string>& digest_memo() { return copy_digests(); }
// The Vortex verdicts by deployment file and folder name.
FolderMemo<bool>& vortex_memo() {
  static FolderMemo<bool> memo;
  return memo;
}

bool is_own_file(std::string_view path) { return path == kStampFileName || path == kScriptConfigPath; }

bool is_beta(const std::optional<std::string>& channel) { return channel && *channel == "beta"; }

// Whether `text` at `at` holds the folder name as its Unicode lower case
// would: letters ignoring case, and U+212A KELVIN SIGN for a "k" (the only
// other character that lower-cases to ASCII and can take part, as U+0130
// lower-cases to two characters). Answers the length matched, or 0.
std::size_t match_folder_name(std::string_view text, std::size_t at, std::string_view dir) {
  std::size_t i = at;
  for (char wanted : dir) {
    wanted = ascii_lower(wanted);
    if (i < text.size() && ascii_lower(text[i]) == wanted) {
      i += 1;
    } else if (wanted == 'k' && text.substr(i).starts_with("\xE2\x84\xAA")) {
      i += 3;
    } else {
      return 0;
    }
  }
  return i - at;
}

// A quote, the folder name in any letter case, then two backslashes, a slash or a quote.
bool names_folder(std::string_view text, std::string_view dir) {
  for (std::size_t quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"', quote + 1)) {
    const std::size_t length = match_folder_name(text, quote + 1, dir);
    if (length == 0) continue;
    const std::string_view rest = text.substr(quote + 1 + length);
    if (rest.starts_with("\\\\") || rest.starts_with('/') || rest.starts_with('"')) return true;
  }
  return false;
}

struct ActionInputs {
  std::string_view id;
  bool wished;
  CopyKind live;
  CopyKind off;
  const Stamp* live_stamp;
  const Stamp* off_stamp;
  bool beta_settings;
  bool beta_manifest;
  const std::optional<std::string>& latest;
  bool live_rebuilt;
  bool off_rebuilt;
  bool tampered;

  bool newer_than(std::string_view version) const {
    return latest && compare_versions(*latest, version) == std::strong_ordering::greater;
  }
};

std::optional<ComponentAction> pending_action(const ActionInputs& in) {
  using A = ComponentAction;
  const bool voice = in.id == "voice";
  const bool video = in.id == "video";
  const bool beta_live = in.live_stamp && is_beta(in.live_stamp->channel);

  // Leaving the beta.
  if (in.live.stamped() && beta_live && !in.beta_settings) {
    if (voice) return A::from_beta;
    if (video && in.wished) return std::nullopt;
  }
  // Switched off by the player.
  if (!in.wished) {
    if (in.live.absent()) return std::nullopt;
    return A::disable;
  }
  const bool joining_beta = in.beta_settings && in.beta_manifest;
  if (joining_beta && in.latest && in.live.stamped() && !beta_live) {
    if (voice) return A::to_beta;
    if (video) return A::update;
  }
  if (joining_beta && voice && in.latest) {
    if (in.live.unstamped()) return A::to_beta;
    if (in.live.absent() && in.off.stamped() && !(in.off_stamp && is_beta(in.off_stamp->channel))) {
      return A::install;
    }
  }
  // The general rule, by the live copy.
  if (in.live.stamped()) {
    if (in.newer_than(in.live.version) || in.live_rebuilt) return A::update;
    if (in.latest && in.tampered) return A::restore;
    return std::nullopt;
  }
  if (in.live.unstamped()) return in.latest ? std::optional(A::replace) : std::nullopt;
  if (in.off.absent()) return in.latest ? std::optional(A::install) : std::nullopt;
  if (in.off.unstamped()) return in.latest ? A::enable_update : A::enable;
  return (in.newer_than(in.off.version) || in.off_rebuilt) ? A::enable_update : A::enable;
}

// Only an action that brings a copy in is held back for the player's word.
bool asks_acknowledgement(const ComponentState& state) {
  return state.action && *state.action != ComponentAction::disable;
}

InstallState install_state(const CopyKind& live, const CopyKind& off) {
  if (live.stamped()) return InstallState::ours;
  if (live.unstamped()) return InstallState::manual;
  if (off.stamped()) return InstallState::off;
  if (off.unstamped()) return InstallState::off_manual;
  return InstallState::none;
}

}  // namespace

std::string_view to_string(InstallState state) {
  switch (state) {
    case InstallState::ours: return "ours";
    case InstallState::manual: return "manual";
    case InstallState::off: return "off";
    case InstallState::off_manual: return "off_manual";
    case InstallState::none: return "none";
  }
  return "none";
}

std::string_view to_string(ComponentAction action) {
  switch (action) {
    case ComponentAction::install: return "install";
    case ComponentAction::update: return "update";
    case ComponentAction::replace: return "replace";
    case ComponentAction::enable: return "enable";
    case ComponentAction::enable_update: return "enable_update";
    case ComponentAction::disable: return "disable";
    case ComponentAction::restore: return "restore";
    case ComponentAction::to_beta: return "to_beta";
    case ComponentAction::from_beta: return "from_beta";
  }
  return "install";
}

std::optional<bool> component_wish(const std::map<std::string, bool>& components, std::string_view id) {
  auto it = components.find(std::string(id));
  if (it == components.end()) return std::nullopt;
  return it->second;
}

bool is_acknowledged(const std::map<std::string, std::vector<std::string>>& acks, std::string_view id,
                     std::string_view kind) {
  auto it = acks.find(std::string(id));
  return it != acks.end() && std::find(it->second.begin(), it->second.end(), kind) != it->second.end();
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  std::vector<std::uint64_t> x = version_numbers(a);
  std::vector<std::uint64_t> y = version_numbers(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::uint64_t left = i < x.size() ? x[i] : 0;
    std::uint64_t right = i < y.size() ? y[i] : 0;
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

bool is_rebuilt(const Stamp& stamp, const Component& component) {
  if (!stamp.component) return false;
  if (compare_versions(component.version, stamp.version) != std::strong_ordering::equal) return false;
  if (stamp.build && component.build && !equals_ignoring_ascii_case(*stamp.build, *component.build)) return true;
  // The stamp's files are in path order already: looked up by halving, with
  // one allocation for the whole list.
  std::vector<std::pair<std::string_view, std::string_view>> recorded;
  recorded.reserve(stamp.files.size());
  for (const auto& [path, hash] : stamp.files) {
    if (!is_own_file(path)) recorded.emplace_back(path, hash);
  }
  std::vector<bool> offered(recorded.size());
  std::size_t offered_count = 0;
  for (const FileEntry& entry : component.files) {
    if (is_own_file(entry.path)) continue;
    const std::string_view path = entry.path;
    auto it = std::lower_bound(recorded.begin(), recorded.end(), path,
                               [](const auto& file, std::string_view wanted) { return file.first < wanted; });
    if (it == recorded.end() || it->first != path || !equals_ignoring_ascii_case(it->second, entry.sha256)) return true;
    if (!offered[it - recorded.begin()]) {
      offered[it - recorded.begin()] = true;
      ++offered_count;
    }
  }
  // Every offered path is recorded; a recorded path offered by no entry is one more.
  return recorded.size() != offered_count;
}

namespace {

// The offered entries by path, for the size of a recorded file the stamp
// has no size for.
class OfferedEntries {
 public:
  OfferedEntries(const Component& component, bool has_latest) {
    if (!has_latest) return;
    for (const FileEntry& entry : component.files) by_path_[entry.path].push_back(&entry);
  }
  // The size of the first entry of the path and digest.
  std::optional<std::uint64_t> size_of(const std::string& path, const std::string& hash) const {
    if (auto entries = by_path_.find(path); entries != by_path_.end()) {
      for (const FileEntry* entry : entries->second) {
        if (equals_ignoring_ascii_case(entry->sha256, hash)) return entry->size;
      }
    }
    return std::nullopt;
  }

 private:
  std::unordered_map<std::string_view, std::vector<const FileEntry*>> by_path_;
};

struct RecordedFile {
  const std::string& path;
  const std::string& hash;
  std::optional<std::uint64_t> size;  // the size it must have, when one is known
};

// The stamp's files with the sizes they must have: the stamp's own, else
// that of the first offered entry of the same path and digest.
std::vector<RecordedFile> recorded_files(const Stamp& stamp, const Component& component, bool has_latest) {
  std::vector<RecordedFile> files;
  files.reserve(stamp.files.size());
  std::optional<OfferedEntries> offered;
  // Both maps are in key order: walked side by side.
  auto size = stamp.sizes.begin();
  for (const auto& [path, hash] : stamp.files) {
    while (size != stamp.sizes.end() && size->first < path) ++size;
    if (size != stamp.sizes.end() && size->first == path) {
      files.push_back({path, hash, size->second});
    } else {
      if (!offered) offered.emplace(component, has_latest);
      files.push_back({path, hash, offered->size_of(path, hash)});
    }
  }
  return files;
}

using DigestEntry = FolderMemo<std::string>::Entry;

// What one file's check leaves: the known digest it relied on, or the
// version of a file whose digest must be computed, and then that digest.
struct Learnt {
  const DigestEntry* known = nullptr;
  std::optional<FileVersion> unknown;
  std::optional<DigestEntry> computed;
};

// The first step of the tamper test for one recorded file, by its metadata
// alone: false when it is surely not the recorded file. A digest known for
// this very version of the file stands in for reading it; a file without
// one is left for the second step (learnt.unknown).
bool looks_intact(const platform::OpenFolder& folder, const RecordedFile& recorded,
                  const FolderMemo<std::string>::Entries& known, std::string& relative, Learnt& learnt) {
  // A recorded path that could leave the copy is not the launcher's: any
  // archive can ship a zornivel.json.
  if (!is_safe_relative_path(recorded.path)) return false;
  relative.assign(recorded.path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  platform::FileInfo info;
  if (folder.file_info(relative, info) || info.type != fs::file_type::regular) return false;
  if (recorded.size && *recorded.size != info.size) return false;
  if (info.size >= kHashedBelow) return true;
  const FileVersion version = file_version(info);
  if (auto it = known.find(recorded.path); it != known.end() && it->second.version == version) {
    learnt.known = &it->second;
    return equals_ignoring_ascii_case(it->second.value, recorded.hash);
  }
  learnt.unknown = version;
  return true;
}

// The second step: the file read and hashed. Its digest is kept when the file
// is still the version the first step saw, and old enough.
// The file is opened below the copy, never through a link and never waiting
// on a pipe or a device, and read only when it is the version the first step saw.
bool hashes_intact(const fs::path& live, const platform::OpenFolder& folder, const RecordedFile& recorded,
                   std::chrono::system_clock::time_point now, Learnt& learnt) {
  platform::File file;
  platform::FileInfo opened;
  if (file.open_read(join_relative(live, recorded.path), live) || file.info(opened) ||
      file_version(opened) != *learnt.unknown) {
    return false;
  }
  auto digest = sha256_file(file);
  if (!digest) return false;
  std::string relative = recorded.path;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  platform::FileInfo after;
  if (!folder.file_info(relative, after) && file_version(after) == *learnt.unknown &&
      is_settled(*learnt.unknown, now)) {
    learnt.computed = DigestEntry{*learnt.unknown, *digest};
  }
  return equals_ignoring_ascii_case(*digest, recorded.hash);
}

// Looking a file's metadata up takes about a microsecond: more threads than
// this wait on each other (a thread the system holds back holds the whole
// step up) more than they help.
constexpr std::size_t kLookThreads = 4;

}  // namespace

bool is_tampered(const fs::path& live, const Stamp& stamp, const Component& component, bool has_latest) {
  const auto now = std::chrono::system_clock::now();
  const std::vector<RecordedFile> files = recorded_files(stamp, component, has_latest);
  platform::OpenFolder folder;
  if (!files.empty() && folder.open(live)) return true;

  const std::string key = path_text(live);
  const auto known = digest_memo().last(key);
  std::vector<Learnt> learnt(files.size());
  std::atomic<bool> tampered = false;
  // Any failing file answers true, so the files may be looked at in any order.
  for_each_index(files.size(), std::min(kLookThreads, threads_worth(files.size())), [&](std::size_t i) {
    thread_local std::string relative;
    if (looks_intact(folder, files[i], *known, relative, learnt[i])) return true;
    tampered = true;
    return false;
  });
  if (tampered) return true;
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (learnt[i].unknown) unknown.push_back(i);
  }
  for_each_index(unknown.size(), threads_worth(unknown.size()), [&](std::size_t n) {
    const std::size_t i = unknown[n];
    if (hashes_intact(live, folder, files[i], now, learnt[i])) return true;
    tampered = true;
    return false;
  });

  // Kept: what this test relied on or computed, so files gone from the stamp
  // are forgotten. Nothing new and nothing dropped keeps the known set.
  const auto relied_on = std::count_if(learnt.begin(), learnt.end(), [](const Learnt& l) { return l.known; });
  const bool computed = std::any_of(learnt.begin(), learnt.end(), [](const Learnt& l) { return l.computed; });
  if (computed || static_cast<std::size_t>(relied_on) != known->size()) {
    FolderMemo<std::string>::Entries kept;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (learnt[i].known) kept.emplace(files[i].path, *learnt[i].known);
      if (learnt[i].computed) kept.emplace(files[i].path, std::move(*learnt[i].computed));
    }
    digest_memo().keep(key, std::move(kept));
  }
  return tampered;
}

bool is_vortex_managed(const fs::path& game, std::string_view dir) {
  const fs::path live = mod_folder(game, dir);
  std::error_code ec;
  if (fs::symlink_status(live / "__folder_managed_by_vortex", ec).type() != fs::file_type::not_found && !ec) {
    return true;
  }
  // The deployment file of a large mod collection takes long to read: its
  // verdict is kept while the file stays the same.
  const fs::path deployment = game / "mods" / "vortex.deployment.json";
  platform::FileInfo info;
  if (platform::file_info(deployment, info) || info.type != fs::file_type::regular) return false;
  const FileVersion version = file_version(info);
  const auto now = std::chrono::system_clock::now();
  const std::string folder = path_text(deployment);
  const std::string key(dir);
  if (auto known = vortex_memo().last(folder); known->contains(key) && known->at(key).version == version) {
    return known->at(key).value;
  }
  auto text = read_file(deployment);
  if (!text) return false;
  const bool named = json::is_valid_utf8(*text) && names_folder(*text, dir);
  platform::FileInfo after;
  if (!platform::file_info(deployment, after) && file_version(after) == version && is_settled(version, now)) {
    vortex_memo().keep_one(folder, key, {version, named});
  }
  return named;
}

void forget_file_checks() {
  forget_kept_stamps();
  digest_memo().clear();
  vortex_memo().clear();
}

ComponentState detect_component_state(const fs::path& game, const Component& component,
                                      const PersistedSettings& settings,
                                      const std::optional<std::string>& manifest_channel, bool recover,
                                      bool proved_intact) {
  ComponentState result;
  result.id = component.id;
  result.name = component.name;
  result.dir = component.dir;
  result.size = component.size;
  result.wish = component_wish(settings.components, component.id).value_or(true);

  if (recover) recover_interrupted_swap(game, component.dir);
  const fs::path live_folder = mod_folder(game, component.dir);
  std::shared_ptr<const Stamp> live_stamp, off_stamp;
  const CopyKind live = inspect_copy(live_folder, &live_stamp);
  const CopyKind off = inspect_copy(off_folder(game, component.dir), &off_stamp);
  result.state = install_state(live, off);
  if (live.stamped()) result.version = live.version;
  if (live.absent() && off.stamped()) result.version = off.version;
  if (!component.version.empty() && !component.files.empty()) result.latest = component.version;

  if (live_stamp) {
    result.channel = live_stamp->channel;
    result.build = live_stamp->build;
  }
  const bool live_rebuilt = result.latest && live_stamp && is_rebuilt(*live_stamp, component);
  const bool off_rebuilt = result.latest && off_stamp && is_rebuilt(*off_stamp, component);
  result.rebuilt = live.stamped() ? live_rebuilt : off_rebuilt;
  result.tampered =
      live_stamp && !proved_intact && is_tampered(live_folder, *live_stamp, component, result.latest.has_value());

  result.action = pending_action({component.id, result.wish, live, off, live_stamp.get(), off_stamp.get(),
                                  settings.channel == "beta", is_beta(manifest_channel), result.latest, live_rebuilt,
                                  off_rebuilt, result.tampered});

  const bool vortex = !live.absent() && is_vortex_managed(game, component.dir);
  if (live.unstamped()) result.origin = vortex ? "vortex" : "zip";
  if (vortex && asks_acknowledgement(result) && !is_acknowledged(settings.acks, component.id, "vortex")) {
    result.needs_ack.push_back("vortex");
  }
  return result;
}

void offer_workshop_copies(ComponentState& state, std::vector<std::string> copies, const PersistedSettings& settings) {
  state.workshop_items.clear();
  for (std::string& id : copies) {
    if (std::find(settings.workshop_off.begin(), settings.workshop_off.end(), id) == settings.workshop_off.end()) {
      state.workshop_items.push_back(std::move(id));
    }
  }
  state.workshop = !state.workshop_items.empty();
  if (state.workshop && asks_acknowledgement(state) && !is_acknowledged(settings.acks, state.id, "workshop")) {
    state.needs_ack.push_back("workshop");
  }
}

void serialize_string_list_field(json::Document& object, std::string_view key, const std::vector<std::string>& list) {
  object[std::string(key)] = list;
}

json::Document component_state_to_json(const ComponentState& s) {
  json::Document doc = json::Document::object();
  doc["id"] = s.id;
  doc["name"] = s.name;
  doc["dir"] = s.dir;
  doc["latest"] = json::or_null(s.latest);
  doc["size"] = s.size;
  doc["wish"] = s.wish;
  doc["state"] = to_string(s.state);
  doc["version"] = json::or_null(s.version);
  doc["action"] = s.action ? json::Document(to_string(*s.action)) : json::Document(nullptr);
  doc["origin"] = json::or_null(s.origin);
  doc["workshop"] = s.workshop;
  serialize_string_list_field(doc, "workshop_items", s.workshop_items);
  doc["tampered"] = s.tampered;
  doc["rebuilt"] = s.rebuilt;
  serialize_string_list_field(doc, "needs_ack", s.needs_ack);
  doc["channel"] = json::or_null(s.channel);
  doc["build"] = json::or_null(s.build);
  return doc;
}

json::Document serialize_component_states(const std::vector<ComponentState>& states) {
  return json::array_of(states, component_state_to_json);
}

void serialize_components_field(json::Document& object, const std::vector<ComponentState>& states) {
  object["components"] = serialize_component_states(states);
}

}  // namespace zv
