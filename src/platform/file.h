// An open file with the few operations the install engine needs: reading,
// writing at a position, and setting the length, each answering the system's
// error. A file reached through several hard links is never changed in place:
// before the first change it is replaced by a private copy, so the other
// links (a live mod copy, the game tree) keep their content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::platform {

// What the file system reports for a path, links followed.
struct FileInfo {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
  // Last write, since 1970-01-01 UTC; 0 and 0 for an earlier time.
  std::uint64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  std::uint64_t link_count = 0;
  // Which file it is (volume and file number) and when its metadata last
  // changed: a file put in place of another, or written and given its old
  // modification time back, differs here.
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t changed_seconds = 0;
  std::uint32_t changed_nanoseconds = 0;
};

std::error_code file_info(const std::filesystem::path& path, FileInfo& out);

// A folder held open, so that the many files below it are looked up without
// walking the folder's own path again for each one.
class OpenFolder {
 public:
  OpenFolder() = default;
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  std::error_code open(const std::filesystem::path& folder);
  // `relative`: names joined by `/`, never leading with one; links followed.
  std::error_code file_info(const std::string& relative, FileInfo& out) const;

 private:
  int fd_ = -1;
#ifdef _WIN32
  std::filesystem::path folder_;  // names are looked up below it
#endif
};

// The error of a read that met the end of the file before it had every byte.
std::error_code early_end_of_file();

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::error_code open_read(const std::filesystem::path& path);
  // For reading and writing; created when missing, never truncated.
  std::error_code open_update(const std::filesystem::path& path);
  // For reading and writing a file that must exist; never truncated.
  std::error_code open_existing(const std::filesystem::path& path);
  // A new empty file for reading and writing in place of whatever file had
  // the name (unlinked first, then made anew: never a file opened through a
  // link, hard or symbolic, put there meanwhile).
  std::error_code create_empty(const std::filesystem::path& path);

  // The same four for `path` below `root`, a folder taken as it is: every
  // name after `root` is looked up as it stands, never through a link. A link
  // in a folder's place fails the open (too many levels of symbolic links);
  // one in the file's own place fails open_read and open_existing, and
  // open_update and create_empty remove it first (the link itself, never
  // what it points at). The file stays bound to the folder it was found in.
  std::error_code open_read(const std::filesystem::path& path, const std::filesystem::path& root);
  std::error_code open_update(const std::filesystem::path& path, const std::filesystem::path& root);
  std::error_code open_existing(const std::filesystem::path& path, const std::filesystem::path& root);
  std::error_code create_empty(const std::filesystem::path& path, const std::filesystem::path& root);
  // A new empty temporary file at `path` below `root`, made here and now:
  // whatever had the name is removed first, and when the name is taken again
  // before the file is made (a link planted there), a random name beside it
  // is used instead. path() names the file made.
  std::error_code create_temporary(const std::filesystem::path& path, const std::filesystem::path& root);

  // The path the file was opened or made at.
  const std::filesystem::path& path() const { return path_; }

  bool is_open() const { return fd_ >= 0; }
  std::error_code close();

  std::error_code size(std::uint64_t& out) const;
  // What the system reports for the open file itself.
  std::error_code info(FileInfo& out) const;
  std::error_code seek(std::uint64_t position);
  // Reads up to `size` bytes; `got` 0 means the end of the file.
  std::error_code read_some(void* data, std::size_t size, std::size_t& got);
  // Reads exactly `size` bytes; an early end gives early_end_of_file().
  std::error_code read_exact(void* data, std::size_t size);
  std::error_code write_all(const void* data, std::size_t size);
  std::error_code set_length(std::uint64_t length);
  // Flushes the written bytes to the disk.
  std::error_code flush();

 private:
  friend class TreeBeneath;  // opens files below the folders it holds

  enum class Opening { read, update, existing, fresh };
  std::error_code make_private();
  std::error_code open_beneath(const std::filesystem::path& root, const std::filesystem::path& path, Opening how);
#ifndef _WIN32
  // Opens `name` in the open folder `folder`, which the file takes over.
  std::error_code open_at(std::intptr_t folder, const std::string& name, const std::filesystem::path& path,
                          Opening how);
#endif

  std::intptr_t fd_ = -1;  // a descriptor, or a Windows handle
  std::intptr_t folder_ = -1;  // Linux: the folder an open below a root found the file in
  std::filesystem::path path_;
  bool private_ = false;  // known to have no other hard link
};

}  // namespace zv::platform
