// The sources of one staged file, tried in a fixed order: a patch of the live
// copy's file, a patch of the game's file, assembly from game files, and the
// download whole or in parts. Whatever the source, the staged file is proved
// by the manifest's SHA-256 before it counts as done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "install/progress.h"
#include "platform/files.h"
#include "release/manifest.h"
#include "release/stamp.h"
#include "shell/http_client.h"

namespace zv {

// The folders one staging run works with.
struct StagingPlaces {
  std::filesystem::path game_dir;  // G: game files and the hash cache
  std::filesystem::path staging;   // S: mods_off/<dir>.new, with `.dl` for patches and recipes
  std::filesystem::path live;      // L: mods/<dir>

  // mods_off, taken as it is: below it no name of the staging copy is
  // looked up through a link.
  std::filesystem::path root() const { return staging.parent_path(); }
};

// The patch that rebuilds the entry from the live copy's file, by the digest
// and size the live copy's stamp records for it.
std::optional<Patch> patch_for_live_copy(const FileEntry& entry, const std::filesystem::path& live,
                                         const Stamp& old_stamp);

// Produces the entry's staged file `staged` (its folder exists) from the first
// usable source. `size` is the entry's estimated share of the bar. `folders`
// holds the staging copy's folders open, below `places.root()`.
Status obtain_staged_file(const HttpClient& client, const StagingPlaces& places, const Stamp* old_stamp,
                          const FileEntry& entry, const std::filesystem::path& staged, std::uint64_t size,
                          ProgressTracker& tracker, platform::TreeBeneath& folders);

}  // namespace zv
