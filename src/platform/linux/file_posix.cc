#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"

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

}  // namespace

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

std::error_code File::close() {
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
  fs::path temp = path_;
  temp += ".zornivel-private";
  int copy = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (copy < 0) return last_error();
  std::error_code ec = copy_contents(fd_, copy);
  if (!ec && ::rename(temp.c_str(), path_.c_str()) != 0) ec = last_error();
  if (!ec && ::lseek(copy, position, SEEK_SET) < 0) ec = last_error();
  if (ec) {
    ::close(copy);
    ::unlink(temp.c_str());
    return ec;
  }
  ::close(std::exchange(fd_, copy));
  private_ = true;
  return {};
}

}  // namespace zv::platform
