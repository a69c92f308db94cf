// Bytes from the system's cryptographic random source, for identifiers and
// keys that must not be guessed.
#pragma once

#include <cstddef>

namespace zv {

void fill_random(void* data, std::size_t size);

}  // namespace zv
