// The launcher's folders, its atomic file write, free space and the step of a
// directory walk: the small file services every subsystem uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace zv {

namespace fs = std::filesystem;

// `zornivel` in the roaming application data; without one, in a folder of the
// user's own in the temporary folder (never a name another user could take).
fs::path app_data_dir();
// `config.json` in app_data_dir().
fs::path config_path();
// "The Witcher 3" in the user's Documents, or nothing without Documents.
std::optional<fs::path> game_documents_dir();

// The temporary file of write_atomic: the target's extension replaced by
// `zornivel-tmp` (a name without one, or whose only dot leads, gets it appended).
fs::path atomic_temp_path(const fs::path& target);

// Creates missing parent folders, writes the bytes to a fresh file at
// atomic_temp_path() (a link there is replaced, never followed), flushes them,
// then renames the file over the target. Readers see the whole old or the
// whole new content; on failure the target keeps its content. Writes of one
// temporary name within the process take turns. The files are the user's
// alone (0600), and so are the folders it makes and the data folder (0700).
std::error_code write_atomic(const fs::path& target, std::string_view bytes);

using platform::VolumeSpace;
std::error_code free_space(const fs::path& path, VolumeSpace& out);

// One entry of a directory walk. The type is the entry's own: links are
// reported as links and never followed.
struct DirEntry {
  fs::path path;
  std::string name;
  fs::file_type type = fs::file_type::unknown;
};

// An open directory listing; unreadable entries are skipped.
class DirListing {
 public:
  explicit DirListing(const fs::path& folder);

 private:
  friend std::optional<DirEntry> next_dir_entry(DirListing& listing);
  fs::directory_iterator it_;
  bool ended_ = false;
};

// The next entry, or nothing when the listing is exhausted (and ever after).
std::optional<DirEntry> next_dir_entry(DirListing& listing);

// Whether anything stands at the path: a file, a folder, or a link itself
// (never followed, so a dangling link counts). A path that cannot be asked
// about counts as absent.
bool entry_exists(const fs::path& path);

// Keeps a file that cannot be used beside itself as `<name>.bad` before a
// save replaces it, so what it held is not lost; a hard link keeps even a
// file that cannot be read. Nothing happens when there is no file.
void keep_damaged_file(const fs::path& file);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);
// Reads a whole file into `out`, or gives the reason it cannot be read.
std::error_code read_file(const fs::path& path, std::string& out);
// Reads a whole regular file of at most `max_bytes` into `out`. Anything else
// at the path (a pipe, a device, a folder) is refused at once, never waited
// on (invalid_argument), and so is a longer file (file_too_large), before any
// of it is read: for files that others can put there.
std::error_code read_regular_file(const fs::path& path, std::uint64_t max_bytes, std::string& out);

}  // namespace zv
