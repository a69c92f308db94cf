// The way a file-system error is written into a message: the system's
// description, then " (os error N)". Errors of other kinds (an early end of
// file) are written as their description alone.
#pragma once

#include <string>
#include <system_error>

namespace zv {

std::string os_error_text(const std::error_code& error);

}  // namespace zv
