// Standalone Asio, included only through here. Asio's configuration reads the
// standard library's (whether aligned_alloc is there, say), which any standard
// header brings in: included first in one file and after a standard header in
// another, it would build two different forms of the same classes into one
// program. A standard header first gives every file the same form.
#pragma once

#include <cstddef>

#ifdef ASIO_VERSION
#error "asio.hpp was included before shell/asio.h"
#endif
#include <asio.hpp>
