// The only way the install engine fetches bytes: one piece of a file (a whole
// file, one of its parts, a patch file or a recipe document) downloaded over
// HTTP into an open file at an offset. What is already there is read back
// and hashed again, never trusted; the rest is asked for with `Range`; the
// digest is computed while the bytes stream; failures are retried with
// growing pauses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sha256.h"
#include "install/progress.h"
#include "platform/file.h"
#include "platform/files.h"
#include "release/manifest.h"
#include "shell/http_client.h"

namespace zv {

inline constexpr int kDownloadAttempts = 20;

// The pause after failed attempt n (0-based): min(3n + 2, 30) seconds.
std::chrono::seconds download_pause(int attempt);

// Fetches `piece` into the bytes [start, start + size) of `file`. The caller's
// `whole_hasher` ends up fed with the piece exactly once, however many
// attempts it took. Bytes received count on the tracker's bar and speed.
Status download_file(const HttpClient& client, platform::File& file, std::uint64_t start, const Part& piece,
                     Sha256& whole_hasher, ProgressTracker& tracker);

// Makes the folders above `target`: below `root` through no link, or, when
// `root` is empty (a file of its own, as tests give), as they are.
std::error_code create_folders_above(const std::filesystem::path& target, const std::filesystem::path& root);

// One piece into a file of its own (created with its folders, never
// truncated before the piece is read back), cut to `size` afterwards. Below
// `root` (the target's own folder when empty) no link is followed.
Result<std::filesystem::path> download_to_file(const HttpClient& client, const std::filesystem::path& target,
                                               std::string_view url, std::string_view sha256, std::uint64_t size,
                                               ProgressTracker& tracker, const std::filesystem::path& root = {});

// The file in the staging copy's `.dl` folder for a key (the digest of what is
// fetched): the key's hexadecimal digits, or `part` when it has none.
std::filesystem::path dl_file_path(const std::filesystem::path& staging_folder, std::string_view key);

// The cheap test that a file on disk is the entry's: a regular file of the
// entry's size, and, under kHashedMatchLimit bytes, of its digest. The file at
// `path` below `root` is opened as File::open_read below a root opens it (no
// link followed, no pipe or device waited on) and read from that one open.
inline constexpr std::uint64_t kHashedMatchLimit = 1 << 20;
bool file_matches_entry(const std::filesystem::path& root, const std::filesystem::path& path,
                        const FileEntry& entry);
// The same through a walker that keeps its folders open, for many files in
// a row; `seen`, when given, gets what the system reported for the file that
// was opened (and hashed).
bool file_matches_entry(platform::TreeBeneath& tree, const std::filesystem::path& path, const FileEntry& entry,
                        platform::FileInfo* seen = nullptr);

}  // namespace zv
