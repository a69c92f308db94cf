/*
 * Reads a file while others may still write, rename or delete it. `open` stores the handle that
 * `size` and `read_at` use, and -1 marks a closed object. Each read names its own offset, so no
 * position is carried between calls.
 */
#include "platform/shared_file.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::error_code SharedReadFile::open(const std::filesystem::path& path) {
  // Closing first means a failed open leaves the object closed, not on the earlier file.
  close();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

void SharedReadFile::close() {
  if (handle_ != -1) CloseHandle(handle_of(handle_));
  handle_ = -1;
}

std::error_code SharedReadFile::size(std::uint64_t& out) const {
  if (GetFileType(handle_of(handle_)) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handle_of(handle_), &length)) return last_system_error();
  out = static_cast<std::uint64_t>(length.QuadPart);
  return {};
}

std::error_code SharedReadFile::read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) const {
  got = 0;
  while (got < count) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + got;
    // The 64-bit position is split in two: 5 GiB gives `OffsetHigh` 1 and `Offset` 0x40000000.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t left = count - got;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD read = 0;
    if (!ReadFile(handle_of(handle_), into + got, chunk, &read, &at)) {
      // A read starting at or past the end fails with this code. It counts as success, so `got`
      // below `count` tells the caller the file ended.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_system_error();
    }
    if (read == 0) break;
    got += read;
  }
  return {};
}

}  // namespace zv::platform
