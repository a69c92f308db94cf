// Opening an address (http, https, mailto, steam: …) with the handler the
// user's system has for it. The Windows form goes through ShellExecuteW; on
// Linux the desktop host asks GIO itself (platform/linux/desktop).
#pragma once

#include <string_view>
#include <system_error>

namespace zv::platform {

// Answers once the handler has been started, or why it could not be (no
// handler for the address's scheme, a file that is not there).
std::error_code open_address(std::string_view address);

}  // namespace zv::platform
