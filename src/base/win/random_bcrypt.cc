/*
 * Fills memory with random bytes from the Windows system generator, ending the process on failure
 * so that no caller continues with unfilled memory.
 */
#include "base/random.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace zv {

void fill_random(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    // ULONG has 32 bits, so a larger size_t is served in pieces.
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) std::abort();
    out += chunk;
    size -= chunk;
  }
}

}  // namespace zv
