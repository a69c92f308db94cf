#include "base/sha256.h"

#include <vector>

#include "base/os_error.h"
#include "platform/file.h"

namespace zv {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 state;
  state.update(bytes);
  return state.hex();
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

Result<std::string> sha256_file(const std::filesystem::path& path, const std::function<void(std::size_t)>& on_chunk) {
  platform::File file;
  if (auto ec = file.open_read(path)) return fail(os_error_text(ec));
  // One buffer per thread: state queries hash thousands of small files in a row.
  thread_local std::vector<char> buffer(1 << 20);
  Sha256 state;
  for (;;) {
    std::size_t got = 0;
    if (auto ec = file.read_some(buffer.data(), buffer.size(), got)) return fail(os_error_text(ec));
    if (got == 0) break;
    state.update(buffer.data(), got);
    if (on_chunk) on_chunk(got);
  }
  return state.hex();
}

}  // namespace zv
