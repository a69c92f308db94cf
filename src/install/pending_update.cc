/*
 * Works out which components are due an update and how many bytes fetching it would take. A
 * component's cost is the sum over its files, each priced against the live copy described by its
 * old stamp, the game's own files and what an earlier run left in the staging folder. A component
 * whose staged copy is ready adds nothing to the total.
 */
#include "install/pending_update.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "install/download.h"
#include "install/hash_cache.h"
#include "install/sources.h"
#include "install/staging.h"
#include "platform/file.h"
#include "release/catalogue.h"
#include "release/component_state.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/app_state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// What of `size` bytes is still missing when `have` are there.
std::uint64_t missing(std::uint64_t size, std::uint64_t have) { return have < size ? size - have : 0; }

// The file on disk is looked at only once the old stamp records this path with the same digest.
// The stamp alone is not enough, as the file may have been changed or deleted since it was
// written.
bool reused_from_live_copy(const FileEntry& entry, const fs::path& live, const Stamp& old_stamp) {
  auto recorded = old_stamp.files.find(entry.path);
  return recorded != old_stamp.files.end() && equals_ignoring_ascii_case(recorded->second, entry.sha256) &&
         file_matches_entry(live.parent_path(), join_relative(live, entry.path), entry);
}

std::uint64_t entry_cost(const fs::path& game, const fs::path& staging, const fs::path& live,
                         const std::optional<Stamp>& old_stamp, const FileEntry& entry) {
  if (old_stamp) {
    if (reused_from_live_copy(entry, live, *old_stamp)) return 0;
    if (std::optional<Patch> patch = patch_for_live_copy(entry, live, *old_stamp)) return patch->size;
  }
  if (!is_downloadable(entry)) {
    if (entry.from_game) {
      if (std::optional<Patch> patch = patch_for_game_file(game, entry)) {
        // This cannot wrap below zero, since partial_download_size never returns more than the
        // size it is given: a 10-byte patch with 4 bytes present costs 6.
        return patch->size - partial_download_size(staging, patch->sha256, patch->size);
      }
      return estimated_patch_size(game, entry);
    }
    if (std::optional<Assemble> recipe = estimated_recipe(game, entry.assemble)) {
      return recipe->size - partial_download_size(staging, recipe->sha256, recipe->size);
    }
  }
  platform::FileInfo info;
  // An error from file_info counts as nothing staged, so the full size is due. An entry that is
  // not downloadable also ends up here when it has neither from_game nor an estimated recipe.
  const std::uint64_t have = platform::file_info(join_relative(staging, entry.path), info) ? 0 : info.size;
  return missing(entry.size, have);
}

}  // namespace

std::vector<Component> components_needing_update(AppState& state, const fs::path& game,
                                                 const PersistedSettings& settings) {
  const std::optional<std::string> channel = cached_manifest_channel(state);
  std::vector<Component> pending;
  for (const Component& component : component_list(state)) {
    if (detect_component_state(game, component, settings, channel).action == ComponentAction::update) {
      pending.push_back(component);
    }
  }
  return pending;
}

std::string headline_version(const std::vector<Component>& components) {
  auto voice = std::find_if(components.begin(), components.end(), [](const Component& c) { return c.id == "voice"; });
  return voice != components.end() ? voice->version : components.front().version;
}

std::uint64_t partial_download_size(const fs::path& staging, std::string_view key, std::uint64_t size) {
  platform::FileInfo info;
  if (platform::file_info(dl_file_path(staging, key), info)) return 0;
  return std::min(info.size, size);
}

std::uint64_t update_download_cost(const fs::path& game, const Component& component) {
  const fs::path staging = staging_folder(game, component.dir);
  const fs::path live = mod_folder(game, component.dir);
  // Read once for all the files. Without a stamp, entry_cost skips both live copy checks and
  // prices each file as if nothing were installed.
  const std::optional<Stamp> old_stamp = read_stamp(live);
  std::uint64_t total = 0;
  for (const FileEntry& entry : component.files) total += entry_cost(game, staging, live, old_stamp, entry);
  return total;
}

std::uint64_t pending_download_size(const fs::path& game, const std::vector<Component>& components) {
  std::uint64_t total = 0;
  for (const Component& component : components) {
    if (!is_staged_copy_ready(game, component)) total += update_download_cost(game, component);
  }
  return total;
}

}  // namespace zv
