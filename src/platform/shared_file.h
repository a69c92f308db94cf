// Reading a file that another program keeps open for writing: the reader never
// stands in the writer's way, which may go on writing, renaming or deleting it
// (on Windows the file is opened sharing read, write and delete access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace zv::platform {

class SharedReadFile {
 public:
  SharedReadFile() = default;
  ~SharedReadFile() { close(); }
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  std::error_code open(const std::filesystem::path& path);
  void close();
  std::error_code size(std::uint64_t& out) const;
  // Reads up to `count` bytes from `offset` into `into`; `got` is fewer at the
  // file's end.
  std::error_code read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace zv::platform
