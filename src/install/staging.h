// Staging a component: building, beside the live copy, a complete copy of the
// release in `mods_off/<dir>.new`, every file proved by its digest, with the
// stamp written last. Unchanged files are hard links to the live copy; the
// rest comes from the sources of a staged file. A run that fails leaves the
// staging copy as far as it got, and the next run continues from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "install/progress.h"
#include "release/manifest.h"
#include "shell/clock.h"
#include "shell/file_memo.h"
#include "shell/http_client.h"

namespace zv {

struct Stamp;

// What a staging run proved of the copy it built, for the state query after
// the swap: the digest of every small file it placed, with the file as it was
// then, and the stamp it wrote, with its file as it was just after writing.
struct StagedProof {
  std::vector<ProvedDigest> digests;
  std::shared_ptr<const Stamp> stamp;
  FileVersion stamp_version;
};

// Builds the staging copy of the component (its entries in the order given,
// already filtered for the game folder). A staging copy that is already
// complete is left as it is: nothing is read, fetched or emitted. `proved`,
// when given, receives what the run proved.
Status stage_component(const HttpClient& http, const std::filesystem::path& game, const Component& component,
                       const std::optional<std::string>& channel, const ProgressSink& sink,
                       InstallClock& clock = steady_install_clock(), StagedProof* proved = nullptr);

// The entry's share of the progress bar, from cached game-file digests only.
std::uint64_t estimated_file_size(const std::filesystem::path& game, const FileEntry& entry);

// Paths compared as the file system compares them.
using PathSet = std::unordered_set<std::filesystem::path::string_type>;

// Deletes every file below `folder` (a folder below `root`, walked through
// its folders' handles, never through a link) whose path the set lacks, and
// the folders that become empty; `folder` itself stays.
void prune_staging_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                          const PathSet& keep);

// Whether the staging copy's stamp records exactly this release: its version,
// its build, and the same (path, digest) pairs as the component's entries.
bool is_staged_copy_ready(const std::filesystem::path& game, const Component& component);

}  // namespace zv
