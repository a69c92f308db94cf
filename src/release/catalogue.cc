/*
 * Works out which components and files to offer for the chosen game folder, and checks that the
 * folder holds the game. component_list takes the current manifest and folder, reuses the stored
 * OfferedComponents while made_for still holds, and otherwise has offer() build a new one. offer()
 * looks up the files that the entries' conditions name, then either points at the manifest's own
 * list or filters a copy. The manifest, settings and stored result are each locked in turn, never
 * together, and no lock is held during the disk checks.
 */
#include "release/catalogue.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/app_config.h"
#include "base/path_text.h"
#include "release/relative_path.h"
#include "shell/app_state.h"

namespace zv {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVoiceId = "voice";

// An error, such as a folder that cannot be read, counts as no file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Version, files and size keep their defaults: this is a name and a folder without contents.
Component catalogue_component(const CatalogueEntry& entry, const std::optional<std::string>& build) {
  Component component;
  component.id = entry.id;
  component.name = entry.name;
  component.dir = entry.dir;
  component.build = build;
  return component;
}

// What the game folder holds of the files that the entries' conditions name:
// each path once, whether it is a regular file there.
using GameConditions = std::vector<std::pair<std::string, bool>>;

GameConditions conditions_of(const std::vector<Component>& components, const fs::path& game_dir) {
  // Views into the components' own strings, which stay unchanged while this runs.
  std::unordered_set<std::string_view> named;
  GameConditions conditions;
  for (const Component& component : components) {
    for (const FileEntry& entry : component.files) {
      for (const auto* paths : {&entry.requires_, &entry.unless}) {
        for (const std::string& path : *paths) {
          // A path named by many entries is looked up on disk once, and all of them get the same
          // answer.
          if (named.insert(path).second) conditions.emplace_back(path, game_file_exists(game_dir, path));
        }
      }
    }
  }
  return conditions;
}

// Asks the disk again, so a file added to or removed from the game since then makes the stored
// list out of date. Without conditions it holds at once.
bool conditions_hold(const GameConditions& conditions, const fs::path& game_dir) {
  return std::all_of(conditions.begin(), conditions.end(), [&](const auto& condition) {
    return game_file_exists(game_dir, condition.first) == condition.second;
  });
}

using ConditionLookup = std::unordered_map<std::string_view, bool>;

// The keys are views into the strings of `conditions`, which must outlive the lookup and stay
// unchanged.
ConditionLookup condition_lookup(const GameConditions& conditions) { return {conditions.begin(), conditions.end()}; }

// All of `requires_` must exist and none of `unless`; an entry with neither applies. at() throws
// for an unknown path, so the lookup has to come from the same components.
bool applies_to_game(const FileEntry& entry, const ConditionLookup& exists) {
  for (const std::string& path : entry.requires_) {
    if (!exists.at(path)) return false;
  }
  for (const std::string& path : entry.unless) {
    if (exists.at(path)) return false;
  }
  return true;
}

// Which entries apply to the game, the first of each path; `all` is whether
// every one does.
std::vector<char> entries_for_game(const Component& component, const ConditionLookup& exists, bool& all) {
  std::vector<char> keep(component.files.size(), false);
  std::unordered_set<std::string_view> paths;
  paths.reserve(component.files.size());
  all = true;
  for (std::size_t i = 0; i < component.files.size(); ++i) {
    const FileEntry& entry = component.files[i];
    // The condition is tested first, so an entry that does not apply does not claim its path. Of
    // two entries for one path, the first needing a missing file, the second is kept.
    keep[i] = applies_to_game(entry, exists) && paths.insert(entry.path).second;
    all = all && keep[i];
  }
  return keep;
}

// Keeps the entries that apply to the game and recounts the size from what
// is kept.
void filter_for_game(Component& component, const ConditionLookup& exists) {
  bool all = true;
  // Decided for all entries before any is moved, because the check compares views of their paths.
  const std::vector<char> keep = entries_for_game(component, exists, all);
  if (!all) {
    std::vector<FileEntry> kept;
    for (std::size_t i = 0; i < component.files.size(); ++i) {
      if (keep[i]) kept.push_back(std::move(component.files[i]));
    }
    component.files = std::move(kept);
  }
  // Recounted even when nothing was dropped, since the manifest's own number may differ from the
  // sum.
  component.size = total_size(component.files);
}

// Whether filtering would leave the components as they are.
bool all_apply_to_game(const std::vector<Component>& components, const ConditionLookup& exists) {
  return std::all_of(components.begin(), components.end(), [&](const Component& component) {
    bool all = true;
    (void)entries_for_game(component, exists, all);
    // The size has to agree too, or sharing the manifest's list would show another size than a
    // filtered copy.
    return all && component.size == total_size(component.files);
  });
}

}  // namespace

std::vector<CatalogueEntry> builtin_catalogue() {
  return {
      {"voice", "Озвучка гри", "modZornivel"},
      {"video", "Озвучка відеороликів", "modZornivelVideo"},
  };
}

std::string catalogue_name(std::string_view id) {
  // The catalogue is a temporary that lives as long as the loop, so the name can be moved out of
  // it.
  for (CatalogueEntry& entry : builtin_catalogue()) {
    if (entry.id == id) return std::move(entry.name);
  }
  return std::string(id);
}

std::vector<Component> catalogue_components(const std::optional<std::string>& build) {
  std::vector<Component> components;
  for (const CatalogueEntry& entry : builtin_catalogue()) components.push_back(catalogue_component(entry, build));
  return components;
}

// A manifest's own list comes first. Without one, a manifest with a channel gives the built-in
// components without files, and one without a channel has its top-level files made into a single
// voice component.
std::vector<Component> manifest_components(const Manifest& manifest) {
  if (!manifest.components.empty()) return manifest.components;
  if (manifest.channel) return catalogue_components(manifest.build);
  Component voice;
  voice.id = kVoiceId;
  voice.name = catalogue_name(kVoiceId);
  voice.dir = "modZornivel";
  voice.version = manifest.version;
  voice.files = manifest.files;
  voice.build = manifest.build;
  voice.size = total_size(voice.files);
  return {std::move(voice)};
}

// The component list made of one manifest for one game folder: the
// manifest's own list when the game keeps every file of it, else a filtered
// copy.
struct OfferedComponents {
  // Keeps the manifest alive, as `list` may point into it.
  std::shared_ptr<const Manifest> manifest;
  std::optional<fs::path> game_dir;  // none when the settings name no usable one
  GameConditions conditions;
  std::vector<Component> filtered;
  const std::vector<Component>* list = &filtered;  // points into itself: never copied

  // Has to be declared: deleting the copy constructor below takes the implicit default one away.
  OfferedComponents() = default;
  OfferedComponents(const OfferedComponents&) = delete;
  OfferedComponents& operator=(const OfferedComponents&) = delete;

  // Compares the manifest by pointer, so one loaded again counts as new even with equal contents.
  bool made_for(const std::shared_ptr<const Manifest>& held, const std::optional<fs::path>& game) const {
    return manifest == held && game_dir == game && (!game || conditions_hold(conditions, *game));
  }
};

namespace {

std::shared_ptr<const OfferedComponents> offer(std::shared_ptr<const Manifest> manifest,
                                               std::optional<fs::path> game_dir) {
  auto offered = std::make_shared<OfferedComponents>();
  offered->manifest = std::move(manifest);
  offered->game_dir = std::move(game_dir);
  const Manifest* held = offered->manifest.get();
  const bool listed = held && !held->components.empty();
  if (listed && offered->game_dir) offered->conditions = conditions_of(held->components, *offered->game_dir);
  // Without a usable game folder there is nothing to filter by, so the manifest's list is offered
  // whole.
  if (listed && (!offered->game_dir || all_apply_to_game(held->components, condition_lookup(offered->conditions)))) {
    offered->list = &held->components;
    return offered;
  }
  offered->filtered = held ? manifest_components(*held) : catalogue_components(std::nullopt);
  if (offered->game_dir) {
    if (!listed) offered->conditions = conditions_of(offered->filtered, *offered->game_dir);
    // The conditions own their strings, so moving entries about in `filtered` does not disturb
    // this lookup.
    const ConditionLookup exists = condition_lookup(offered->conditions);
    for (Component& component : offered->filtered) filter_for_game(component, exists);
  }
  return offered;
}

}  // namespace

ComponentList component_list(AppState& state) {
  const std::shared_ptr<const Manifest> manifest = *state.manifest.lock();
  // The settings lock is taken only after the manifest lock is released.
  Result<fs::path> game = check_game_dir(settings_snapshot(state));
  // A folder that is not set and one without the game both end as none here; the error text is
  // dropped.
  const std::optional<fs::path> game_dir = game ? std::optional<fs::path>(*game) : std::nullopt;
  std::shared_ptr<const OfferedComponents> offered = *state.offered.lock();
  // Runs on a copy of the stored pointer. Two threads may both build a list; the later one stays
  // stored and each caller keeps its own.
  if (!offered || !offered->made_for(manifest, game_dir)) {
    offered = offer(manifest, game_dir);
    *state.offered.lock() = offered;
  }
  // The result points at the list but shares ownership of the whole OfferedComponents, so it stays
  // valid after a newer one is stored.
  return ComponentList(std::shared_ptr<const std::vector<Component>>(offered, offered->list));
}

std::optional<std::string> cached_manifest_channel(AppState& state) {
  // Held through the return, so the manifest cannot be swapped while its channel is read. None
  // means no manifest or one without a channel.
  auto held = state.manifest.lock();
  return *held ? (*held)->channel : std::nullopt;
}

bool game_file_exists(const fs::path& game_dir, std::string_view relative) {
  // An unsafe path counts as absent without a look at the disk: in `requires_` it drops the entry,
  // in `unless` it has no effect.
  return is_safe_relative_path(relative) && is_file(join_relative(game_dir, relative));
}

fs::path game_exe_path(const fs::path& game_dir) { return game_dir / "bin" / "x64_dx12" / "witcher3.exe"; }

// The x64_dx12 program is looked for first, so a folder with both answers `found`.
GameExeKind check_game_exe(const fs::path& folder) {
  if (is_file(game_exe_path(folder))) return GameExeKind::found;
  if (is_file(folder / "bin" / "x64" / "witcher3.exe")) return GameExeKind::remaster;
  return GameExeKind::missing;
}

Result<fs::path> check_game_dir(const PersistedSettings& settings) {
  if (!settings.game_dir) return fail("Спершу вкажи теку з грою");
  fs::path folder = text_path(*settings.game_dir);
  // `remaster` is refused as well as `missing`, with the same message.
  if (check_game_exe(folder) != GameExeKind::found) {
    return fail(R"(У вибраній теці нема гри (bin\x64_dx12\witcher3.exe))");
  }
  return folder;
}

std::string launcher_version() { return std::string(kLauncherVersion); }

}  // namespace zv
