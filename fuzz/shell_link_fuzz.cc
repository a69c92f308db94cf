// Any bytes: the Shell Link reader either refuses them or reads fields that
// the writer writes back into a link reading the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "game/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<zv::ShellLink> link = zv::read_shell_link(bytes);
  if (!link) return 0;
  zv::Result<std::string> written = zv::write_shell_link(*link);
  if (!written) return 0;  // a text too long for the links the launcher writes
  if (zv::read_shell_link(*written) != link) std::abort();
  return 0;
}
