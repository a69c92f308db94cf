// The entry that starts the launcher with the user's session, passing
// "--hidden". Linux: a desktop entry in the XDG autostart folder.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace zv::platform {

// The entry's text for the program file; a path the entry cannot carry (not
// UTF-8, or holding control characters beyond tab and line ends) is refused.
Result<std::string> autostart_entry(const std::filesystem::path& program);
std::filesystem::path autostart_entry_path();

Status enable_autostart(const std::filesystem::path& program);
Status disable_autostart();
Result<bool> autostart_enabled();

}  // namespace zv::platform
