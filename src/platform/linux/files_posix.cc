/*
 * Carries out file operations through Linux system calls: writing, renaming, linking, flushing and
 * asking about paths. A function that reports a system call's failure turns errno into an error
 * code at once, because a later call such as close may overwrite it. A durable replacement takes
 * two calls: write_file_flushed puts the new bytes on disk under one name, then replace_file moves
 * them to the final name and syncs the folder holding it. No state is kept between calls.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/facility.h"
#include "platform/files.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

// A rename changes the folder, not the file, so the new name survives a power cut for certain once
// the folder itself is synced.
std::error_code sync_folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open would reject; its folder is the
  // current one.
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

}  // namespace

std::error_code write_file_flushed(const fs::path& path, std::string_view bytes) {
  // The old name goes first, so O_EXCL below makes a new file. Other hard links to the old file,
  // as link_or_copy may have made, keep their old content.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = last_error();  // the umask may have taken the owner's rights
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (!ec && left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Zero
    // bytes written counts as an I/O error, or the loop might never end.
    if (written <= 0) {
      ec = written < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  // The descriptor is closed whatever happened before; an error from close is reported only if no
  // earlier one is held.
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

// Makes the missing folders from the top down. With /a present, /a/b/c recurses to /a, then makes
// b and c with mode 0700; folders that already exist keep their mode.
std::error_code create_private_folders(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return last_error();
  const fs::path parent = folder.parent_path();
  // The root is its own parent, and a relative path ends in an empty one; both stop the recursion.
  if (!parent.empty() && parent != folder) {
    if (std::error_code ec = create_private_folders(parent)) return ec;
  }
  // EEXIST is success: another process may have been quicker, or the path ends in a slash, where
  // "a/b/" has the parent "a/b" that the recursion has just made.
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? std::error_code() : last_error();
  return make_folder_private(folder);
}

std::error_code make_folder_private(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return last_error();
  // The mask takes in the set-id and sticky bits too, so 01700 is also reset to 0700.
  if ((info.st_mode & 07777) == 0700) return {};
  if (::chmod(folder.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return sync_folder_of(to);
}

// rmdir removes no link: on one it fails with ENOTDIR.
void remove_empty_folder(const fs::path& folder) { (void)::rmdir(folder.c_str()); }

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (RenameFaults* faults = InstalledFacility<RenameFaults>::instance.load()) {
    if (std::error_code ec = faults->before_rename(from, to)) return ec;
  }
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL can also mean an impossible move, such as a folder into itself; the plain rename below
  // then reports it again.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: check, then rename (not atomic).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// Linking fails across file systems, for one, and any failure leads to the copy. After a
// successful link both names share one content, so writing in place through either changes both.
std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return {};
  return copy_file_via_temp(from, to);
}


std::error_code flush_to_disk(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

std::error_code flush_tree_to_disk(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  // syncfs writes out the whole file system holding the folder, which spares a walk through the
  // tree but also waits for unrelated data.
  if (::syncfs(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

// Does not follow a symbolic link but reports the link itself. A path that cannot be examined
// counts as not found.
fs::file_type entry_type(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  return ec || type == fs::file_type::none ? fs::file_type::not_found : type;
}

std::error_code remove_tree(const fs::path& path) {
  // A trailing slash leaves no file name: "a/b/" becomes "a/b", to be removed beneath "a". A bare
  // "b" is removed beneath ".".
  const fs::path named = path.has_filename() ? path : path.parent_path();
  const fs::path folder = named.has_parent_path() ? named.parent_path() : fs::path(".");
  return remove_tree_beneath(folder, named);
}

namespace {

// Whether normalizing would leave the text as it is: no doubled separator and
// no "." or ".." name. Most paths are normal already, and rebuilding one costs
// more than the rest of a look-up.
bool is_normal(const std::string& text) {
  if (text.find("//") != std::string::npos) return false;
  for (std::size_t begin = 0; begin <= text.size();) {
    // The last name has no slash after it, so its end is the text's size. In "a/.." the names are
    // [0,1) and [2,4), and the second one makes the path not normal.
    const std::size_t end = std::min(text.find('/', begin), text.size());
    const std::string_view name(text.data() + begin, end - begin);
    if (name == "." || name == "..") return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

fs::path::string_type path_key(const fs::path& path) {
  return is_normal(path.native()) ? path.native() : path.lexically_normal().native();
}

// Follows symbolic links, so a link and its target are the same file. Device and inode are
// compared together because inode numbers repeat across file systems.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first, second;
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::error_code volume_space(const fs::path& path, VolumeSpace& out) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return last_error();
  out.cluster_bytes = st.f_frsize;
  // Block counts are in units of f_frsize; f_bavail leaves out blocks reserved for privileged
  // users. With 1000 blocks of 4096 bytes, 4096000 bytes are free. The cast widens before
  // multiplying.
  out.free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  out.available_bytes = out.free_bytes;
  out.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  return {};
}

}  // namespace zv::platform
