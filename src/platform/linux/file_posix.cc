#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/files.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
}

// Copies everything from one descriptor to another, in the kernel where it can.
std::error_code copy_contents(int from, int to) {
  off_t in_offset = 0;
  for (;;) {
    ssize_t moved = ::copy_file_range(from, &in_offset, to, nullptr, 1 << 30, 0);
    if (moved == 0) return {};
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return last_error();
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::pread(from, buffer, sizeof buffer, in_offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    in_offset += got;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return last_error();
      done += put;
    }
  }
}

void fill_info(const struct stat& st, FileInfo& out) {
  out.type = type_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.link_count = st.st_nlink;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.file_id = static_cast<std::uint64_t>(st.st_ino);
  out.changed_seconds = st.st_ctim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_ctim.tv_sec) : 0;
  out.changed_nanoseconds = st.st_ctim.tv_sec >= 0 ? static_cast<std::uint32_t>(st.st_ctim.tv_nsec) : 0;
  if (st.st_mtim.tv_sec >= 0) {
    out.modified_seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  } else {
    out.modified_seconds = 0;
    out.modified_nanoseconds = 0;
  }
}

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int release() { return std::exchange(fd, -1); }
};

bool is_link_at(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The names of `path` after `root`, split from the path's text when it is
// written as the root and plain names after it (the usual case, which needs
// no lexical rework of both paths).
bool split_plain_names(const std::string& root, const std::string& path, std::vector<std::string>& names) {
  if (path.size() <= root.size() || !path.starts_with(root)) return false;
  if (!root.ends_with('/') && path[root.size()] != '/') return false;
  std::string_view rest = std::string_view(path).substr(root.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name == "." || name == "..") return false;
    if (!name.empty()) names.emplace_back(name);
  }
  return true;
}

// The names of `path` after `root` (none for the root itself); a path that
// does not lie below it is refused.
std::error_code names_below(const fs::path& root, const fs::path& path, std::vector<std::string>& names) {
  if (!split_plain_names(root.native(), path.native(), names)) {
    names.clear();
    for (const fs::path& part : path.lexically_normal().lexically_relative(root.lexically_normal())) {
      std::string name = part.string();
      if (name.empty() || name == ".") continue;  // "." only as the whole of the root itself
      if (name == "..") return std::make_error_code(std::errc::invalid_argument);
      names.push_back(std::move(name));
    }
  }
  return {};
}

// The names of a path below `root`, at least one.
std::error_code names_of_entry(const fs::path& root, const fs::path& path, std::vector<std::string>& names) {
  if (auto ec = names_below(root, path, names)) return ec;
  if (names.empty()) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

// The folder `name` in `folder`, never through a link (a link there is ELOOP).
int enter_folder(int folder, const std::string& name) {
  int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0 && errno == ENOTDIR && is_link_at(folder, name)) errno = ELOOP;
  return next;
}

// A walk from `root` (a folder taken as it is) down real folders only,
// keeping the handles of the folders on the way to the last path reached, so
// a next path in the same folders looks none of them up again.
class FolderWalk {
 public:
  explicit FolderWalk(fs::path root) : root_(std::move(root)) {}
  ~FolderWalk() { forget_from(0); }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  const fs::path& root() const { return root_; }

  // The handle of the folder `path` (made, with every folder above it, where
  // missing when `create`).
  std::error_code reach_folder(const fs::path& path, bool create, int& handle) {
    std::vector<std::string> names;
    if (auto ec = names_below(root_, path, names)) return ec;
    return reach(names, names.size(), create, handle);
  }

  // The handle of the folder that holds `path`, and the last name of `path`.
  std::error_code parent_of(const fs::path& path, int& folder, std::string& name) {
    std::vector<std::string> names;
    if (auto ec = names_of_entry(root_, path, names)) return ec;
    if (auto ec = reach(names, names.size() - 1, false, folder)) return ec;
    name = std::move(names.back());
    return {};
  }

  // Hands the handle of the folder last reached to the caller, who closes it.
  int take_last() {
    if (folders_.empty()) return root_fd_.release();
    const int fd = folders_.back().fd;
    folders_.pop_back();
    return fd;
  }

 private:
  struct Folder {
    std::string name;
    int fd;
  };

  void forget_from(std::size_t kept) {
    for (std::size_t i = kept; i < folders_.size(); ++i) ::close(folders_[i].fd);
    folders_.resize(kept);
  }

  // The folder of the first `count` names, keeping the folders it shares
  // with the last walk.
  std::error_code reach(const std::vector<std::string>& names, std::size_t count, bool create, int& folder) {
    if (root_fd_.fd < 0) root_fd_.fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_.fd < 0) return last_error();
    std::size_t kept = 0;
    while (kept < folders_.size() && kept < count && folders_[kept].name == names[kept]) ++kept;
    forget_from(kept);
    folder = kept == 0 ? root_fd_.fd : folders_.back().fd;
    for (std::size_t i = kept; i < count; ++i) {
      int next = enter_folder(folder, names[i]);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(folder, names[i].c_str(), 0777) != 0 && errno != EEXIST) return last_error();
        next = enter_folder(folder, names[i]);
      }
      if (next < 0) return last_error();
      folders_.push_back({names[i], next});
      folder = next;
    }
    return {};
  }

  fs::path root_;
  Descriptor root_fd_;
  std::vector<Folder> folders_;  // the folders below the root on the way to the last path
};

// The folder that holds `path`, reached from `root` one real folder at a
// time, and the last name of `path`.
std::error_code open_parent_beneath(const fs::path& root, const fs::path& path, Descriptor& parent,
                                    std::string& name) {
  FolderWalk walk(root);
  int folder = -1;
  if (auto ec = walk.parent_of(path, folder, name)) return ec;
  parent.fd = walk.take_last();
  return {};
}

std::error_code unlink_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::error_code flush_folder(int folder) {
  Descriptor open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.fd < 0 || ::fsync(open.fd) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code create_folders_beneath(const fs::path& root, const fs::path& folder) {
  return TreeBeneath(root).create_folders(folder);
}

std::error_code remove_file_beneath(const fs::path& root, const fs::path& path) {
  Descriptor parent;
  std::string name;
  if (auto ec = open_parent_beneath(root, path, parent, name)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  return unlink_at(parent.fd, name);
}

std::error_code link_or_copy_beneath(const fs::path& from, const fs::path& root, const fs::path& to) {
  return TreeBeneath(root).link_or_copy(from, to);
}

std::error_code replace_file_beneath(const fs::path& root, const fs::path& from, const fs::path& to) {
  Descriptor from_parent, to_parent;
  std::string from_name, to_name;
  if (auto ec = open_parent_beneath(root, from, from_parent, from_name)) return ec;
  if (auto ec = open_parent_beneath(root, to, to_parent, to_name)) return ec;
  if (::renameat(from_parent.fd, from_name.c_str(), to_parent.fd, to_name.c_str()) != 0) return last_error();
  return flush_folder(to_parent.fd);
}

struct TreeBeneath::Walk : FolderWalk {
  using FolderWalk::FolderWalk;
};

TreeBeneath::TreeBeneath(fs::path root) : walk_(std::make_unique<Walk>(std::move(root))) {}
TreeBeneath::~TreeBeneath() = default;

std::error_code TreeBeneath::create_folders(const fs::path& folder) {
  int reached = -1;
  return walk_->reach_folder(folder, true, reached);
}

std::error_code TreeBeneath::link_or_copy(const fs::path& from, const fs::path& to) {
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(to, folder, name)) return ec;
  // Mostly the name is free: the link is tried before anything is removed.
  if (::linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), 0) == 0) return {};
  if (errno == EEXIST) {
    if (auto ec = unlink_at(folder, name)) return ec;
    if (::linkat(AT_FDCWD, from.c_str(), folder, name.c_str(), 0) == 0) return {};
  }
  return copy_file_beneath(from, walk_->root(), to);
}

std::error_code TreeBeneath::file_size(const fs::path& path, std::uint64_t& size) {
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(path, folder, name)) return ec;
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code file_info(const fs::path& path, FileInfo& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_error();
  fill_info(st, out);
  return {};
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code OpenFolder::open(const fs::path& folder) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_ < 0 ? last_error() : std::error_code();
}

std::error_code OpenFolder::file_info(const std::string& relative, FileInfo& out) const {
  struct stat st;
  if (::fstatat(fd_, relative.c_str(), &st, 0) != 0) return last_error();
  fill_info(st, out);
  return {};
}

std::error_code File::open_read(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return last_error();
  path_ = path;
  return {};
}

std::error_code File::open_update(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::open_existing(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::create_empty(const fs::path& path) {
  close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = true;
  return {};
}

std::error_code File::open_beneath(const fs::path& root, const fs::path& path, Opening how) {
  close();
  Descriptor parent;
  std::string name;
  if (auto ec = open_parent_beneath(root, path, parent, name)) return ec;
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (how == Opening::read ? O_RDONLY : O_RDWR);
  if (how == Opening::fresh || (how == Opening::update && is_link_at(parent.fd, name))) {
    if (auto ec = unlink_at(parent.fd, name)) return ec;
  }
  if (how == Opening::fresh) flags |= O_CREAT | O_EXCL;
  if (how == Opening::update) flags |= O_CREAT;
  // Not blocking on a pipe planted in the file's place; a regular file
  // ignores the flag.
  Descriptor file(::openat(parent.fd, name.c_str(), flags, 0644));
  if (file.fd < 0) return last_error();
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::fcntl(file.fd, F_SETFL, flags & ~(O_NONBLOCK | O_CREAT | O_EXCL)) != 0) return last_error();
  fd_ = file.release();
  folder_ = parent.release();
  path_ = path;
  private_ = how == Opening::fresh;
  return {};
}

std::error_code File::flush() {
  if (::fsync(static_cast<int>(fd_)) != 0) return last_error();
  return {};
}

std::error_code File::close() {
  if (folder_ >= 0) ::close(static_cast<int>(std::exchange(folder_, -1)));
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  private_ = false;
  if (::close(fd) != 0) return last_error();
  return {};
}

std::error_code File::size(std::uint64_t& out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  out = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code File::seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return last_error();
  return {};
}

std::error_code File::read_some(void* data, std::size_t size, std::size_t& got) {
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    got = static_cast<std::size_t>(n);
    return {};
  }
}

std::error_code File::write_all(const void* data, std::size_t size) {
  if (auto ec = make_private()) return ec;
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::set_length(std::uint64_t length) {
  if (auto ec = make_private()) return ec;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return last_error();
  return {};
}

// Writing through a file that other hard links share would change theirs too:
// such a file is first copied beside itself and the copy renamed over the name.
std::error_code File::make_private() {
  if (private_) return {};
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  if (st.st_nlink <= 1) {
    private_ = true;
    return {};
  }
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return last_error();
  // A file opened below a root is replaced in the very folder it was found in.
  const int folder = folder_ >= 0 ? static_cast<int>(folder_) : AT_FDCWD;
  const std::string name = folder_ >= 0 ? path_.filename().string() : path_.string();
  const std::string temp = name + ".zornivel-private";
  if (folder_ >= 0) (void)unlink_at(folder, temp);
  int copy = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (copy < 0) return last_error();
  std::error_code ec = copy_contents(fd_, copy);
  if (!ec && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) ec = last_error();
  if (!ec && ::lseek(copy, position, SEEK_SET) < 0) ec = last_error();
  if (ec) {
    ::close(copy);
    ::unlinkat(folder, temp.c_str(), 0);
    return ec;
  }
  ::close(std::exchange(fd_, copy));
  private_ = true;
  return {};
}

}  // namespace zv::platform
