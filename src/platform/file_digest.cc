/*
 * Hashes a file chunk by chunk, so its size does not decide the memory used. The path form opens
 * the file and hands it to the other form.
 */
#include "platform/file_digest.h"

#include <vector>

#include "base/os_error.h"
#include "base/sha256.h"
#include "platform/file.h"

namespace zv {

Result<std::string> sha256_file(const std::filesystem::path& path, const std::function<void(std::size_t)>& on_chunk) {
  platform::File file;
  if (auto ec = file.open_read(path)) return fail(os_error_text(ec));
  return sha256_file(file, on_chunk);
}

// Reads from the file's current position without rewinding.
Result<std::string> sha256_file(platform::File& file, const std::function<void(std::size_t)>& on_chunk) {
  // One buffer per thread: state queries hash thousands of small files in a row.
  thread_local std::vector<char> buffer(1 << 20);
  Sha256 state;
  for (;;) {
    std::size_t got = 0;
    if (auto ec = file.read_some(buffer.data(), buffer.size(), got)) return fail(os_error_text(ec));
    if (got == 0) break;
    state.update(buffer.data(), got);
    // Gets the size of this chunk, not a running total; an empty file never calls it.
    if (on_chunk) on_chunk(got);
  }
  return state.hex();
}

}  // namespace zv
