/*
 * Reads a file at given offsets through one descriptor, with -1 standing for none open. Since size
 * and read_at use the descriptor and not the path, they stay with the opened file even if its name
 * is later replaced.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shared_file.h"

namespace zv::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code SharedReadFile::open(const std::filesystem::path& path) {
  close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a pipe
  if (fd < 0) return last_error();
  handle_ = fd;
  return {};
}

void SharedReadFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::error_code SharedReadFile::size(std::uint64_t& out) const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return last_error();
  // Pipes and devices open without error but are refused here, as they have no meaningful size.
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  out = static_cast<std::uint64_t>(info.st_size);
  return {};
}

// Success with got below count means the end of the file was reached. pread leaves the
// descriptor's own position alone.
std::error_code SharedReadFile::read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) const {
  got = 0;
  while (got < count) {
    ssize_t read = ::pread(static_cast<int>(handle_), into + got, count - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return last_error();
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return {};
}

}  // namespace zv::platform
