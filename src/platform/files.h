// File operations whose guarantees differ between systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::platform {

class File;
struct FileInfo;

// Writes all bytes to a new file that only the user can read and write (0600
// whatever the umask), then flushes them to the disk, so a rename that follows
// never exposes an empty file. Whatever had the name before (a stale file, a
// planted link) is removed first and never followed.
std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it, each one that is made
// open to the user alone (0700 whatever the umask); existing folders keep
// their rights.
std::error_code create_private_folders(const std::filesystem::path& folder);
// Closes an existing folder to everyone but the user (0700).
std::error_code make_folder_private(const std::filesystem::path& folder);

// Renames `from` over `to` (an existing file is replaced) and flushes the
// folder entry, so the new name survives a power cut (write-through).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file or folder, refusing when `to` exists in any form (a plain
// rename would silently replace an empty folder).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `folder` when it is a real folder and empty; a link in its place
// (a `mods_off` kept on another volume) is never removed. Anything else is
// left as it is, without an error.
void remove_empty_folder(const std::filesystem::path& folder);

// Hard-links `to` to `from`; where the link fails, copies the file instead
// (copy_file_via_temp).
std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to a temporary file beside `to`, flushes it and renames it
// over `to`, so `to` is never seen half written, even after a power cut.
std::error_code copy_file_via_temp(const std::filesystem::path& from, const std::filesystem::path& to);

// Below `root`, a folder taken as it is, the operations of the install engine
// on its own copies: every name after `root` is looked up as it stands, never
// through a link, so nothing they do reaches outside `root`. A link where a
// folder is needed fails them (too many levels of symbolic links).
//
// Creates `folder` and every missing folder between it and `root`.
std::error_code create_folders_beneath(const std::filesystem::path& root, const std::filesystem::path& folder);
// Removes the file or link at `path` (a link itself, never what it points
// at); nothing there is no error.
std::error_code remove_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path);
// Copies the file `from` below `from_root` to a new file `to` below `root`,
// in place of whatever had the name.
std::error_code copy_file_beneath(const std::filesystem::path& from_root, const std::filesystem::path& from,
                                  const std::filesystem::path& root, const std::filesystem::path& to);
// Renames the file `from` over `to` and flushes the folder entry.
std::error_code replace_file_beneath(const std::filesystem::path& root, const std::filesystem::path& from,
                                     const std::filesystem::path& to);
// Writes all bytes to `path` through a flushed temporary file beside it (the
// extension replaced by `zornivel-tmp`) that is then renamed over it: readers see the whole old or the whole new file.
std::error_code write_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path,
                                   std::string_view bytes);

// The operations above for many paths below one root, as safe: the handles
// of the folders on the way to the last path stay open, so the next path in
// the same folders (a copy's files in path order mostly are) looks none of
// them up again. A folder swapped for a link after it was reached stays the
// real folder to the walker, never the link's target. One thread at a time.
class TreeBeneath {
 public:
  explicit TreeBeneath(std::filesystem::path root);
  ~TreeBeneath();
  TreeBeneath(const TreeBeneath&) = delete;
  TreeBeneath& operator=(const TreeBeneath&) = delete;

  std::error_code create_folders(const std::filesystem::path& folder);
  // Hard-links `to` to the file `from` below `source`'s root, reached as
  // `source` reaches its paths; where the link fails, copies the file
  // instead. Whatever had the name `to` is replaced.
  std::error_code link_or_copy(TreeBeneath& source, const std::filesystem::path& from,
                               const std::filesystem::path& to);
  // The size of the regular file at `path`; a link there, or anything but a
  // regular file, is an error.
  std::error_code file_size(const std::filesystem::path& path, std::uint64_t& size);
  // Opens the regular file at `path` for reading as File::open_read below a
  // root does (never through a link, never waiting on a pipe or a device);
  // `info` gets what the system reports for the file opened.
  std::error_code open_read(const std::filesystem::path& path, File& file, FileInfo& info);
  // Opens the file at `path` for reading and writing as File::open_update
  // below a root does: made when missing, never truncated, a link in its
  // place removed first.
  std::error_code open_update(const std::filesystem::path& path, File& file);
  // What the system reports for the entry at `path` itself: a link is
  // reported as a link.
  std::error_code entry_info(const std::filesystem::path& path, FileInfo& info);

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// Whether a sweep removes an entry that is not a folder (a link itself, never
// what it points at), given its path and its own type.
using SweepChoice = std::function<bool(const std::filesystem::path& path, std::filesystem::file_type type)>;

// Walks everything below `folder`, a folder below `root` reached as the
// operations above reach theirs: each folder is opened relative to its
// parent's handle, never through a link, and listed from its own handle, so
// no path of more than one name is looked up and no depth or path length is
// too much. Each entry that is not a folder goes when `remove` says so; with
// `drop_empty_folders` so does every folder below `folder` that is empty once
// its entries were handled. A folder moved away while the walk is inside it
// ends the walk there (no_such_file_or_directory). The first error is
// answered; the walk goes on past it.
std::error_code sweep_beneath(const std::filesystem::path& root, const std::filesystem::path& folder,
                              const SweepChoice& remove, bool drop_empty_folders);
// Removes the entry at `path` below `root` and, for a folder, everything
// below it, never through a link. Nothing there is no error.
std::error_code remove_tree_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

// Tests race the file operations at their steps with a stand-in installed
// through ScopedFacility (platform/facility.h); the system's own walks and
// creates consult none.
class FileRaces {
 public:
  virtual ~FileRaces() = default;
  // A sweep has listed `folder` and is about to handle its entries.
  virtual void listed(const std::filesystem::path&) {}
  // A new file (a temporary, a private copy) is about to be made at the path.
  virtual void creating(const std::filesystem::path&) {}
  // A file below a root (File::open_read and the like) is about to be opened.
  virtual void opening(const std::filesystem::path&) {}
};

// Flushes a file's or a folder's contents and entries to the disk.
std::error_code flush_to_disk(const std::filesystem::path& path);

// Flushes every file and folder below `folder`, and the folder itself, to the
// disk (on Linux the whole volume in one call, far cheaper than one flush per
// file).
std::error_code flush_tree_to_disk(const std::filesystem::path& folder);

// The type of the entry at the path itself, never followed: a symbolic link,
// a junction or any other reparse point is fs::file_type::symlink; nothing
// there, or a path that cannot be asked about, is not_found.
std::filesystem::file_type entry_type(const std::filesystem::path& path);

// Removes the entry at the path and, for a folder, everything below it. Links
// and other reparse points are removed themselves (or left where the system
// refuses), never entered, so nothing outside the folder is touched: below
// the folder holding the path, remove_tree_beneath. Nothing at the path is no
// error.
std::error_code remove_tree(const std::filesystem::path& path);

// Whether two paths name the same file (same volume and file number).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A path in the form the file system compares names in, so two paths of one
// file give one key. Linux: the path made lexically normal. Windows also
// drops the `\\?\` prefix, turns `/` into `\`, drops a separator at the end
// and folds letter case as its file systems do (upper case, invariant).
std::filesystem::path::string_type path_key(const std::filesystem::path& path);

// Tests cut renames with a stand-in installed through ScopedFacility
// (platform/facility.h); the system's own renames never consult one.
class RenameFaults {
 public:
  virtual ~RenameFaults() = default;
  // An error fails the rename of `from` to `to` before it is tried.
  virtual std::error_code before_rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

struct VolumeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t available_bytes = 0;  // equal to free_bytes
  std::uint64_t total_bytes = 0;
  std::uint64_t cluster_bytes = 0;
};

// The space of the volume that holds `path`.
std::error_code volume_space(const std::filesystem::path& path, VolumeSpace& out);

}  // namespace zv::platform
