#include "base/random.h"

#include <sodium.h>

#include <cstdlib>

namespace zv {

void fill_random(void* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();  // no random source: nothing safe to hand out
  randombytes_buf(data, size);
}

}  // namespace zv
