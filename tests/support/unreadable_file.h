// A file that is there, with its size, but cannot be read.
#pragma once

#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::testing {

// Makes the file at `path` fail every read while the object lives. Linux: the
// file is replaced by a link to /proc/self/mem, whose first byte cannot be
// read; Windows: the file is held open with no sharing.
class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path) {
#ifdef _WIN32
    held_ = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/proc/self/mem", path);
#endif
  }
  ~UnreadableFile() {
#ifdef _WIN32
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
#endif
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

#ifdef _WIN32
 private:
  HANDLE held_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace zv::testing
