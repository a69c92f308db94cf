// The entry that starts the launcher with the user's session, passing
// "--hidden". Linux: a desktop entry in the XDG autostart folder. Windows: the
// value `ZornivelLauncher` of the user's Run key, holding the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace zv::platform {

// The entry's text for the program file; a path the entry cannot carry (not
// UTF-8, or holding control characters beyond tab and line ends) is refused.
Result<std::string> autostart_entry(const std::filesystem::path& program);
// The text of the entry the system holds, or nothing without one.
std::optional<std::string> installed_autostart_entry();
#ifndef _WIN32
std::filesystem::path autostart_entry_path();
#endif

Status enable_autostart(const std::filesystem::path& program);
Status disable_autostart();
Result<bool> autostart_enabled();

}  // namespace zv::platform
