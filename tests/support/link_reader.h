// A Shell Link file as a reader of the format apart from the launcher's own
// reads it: liblnk's `lnkinfo` on Linux, the system's IShellLinkW on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "game/shell_link.h"

namespace zv {

inline void PrintTo(const ShellLink& link, std::ostream* os) {
  *os << "{" << link.target << " | " << link.arguments << " | " << link.working_dir << " | " << link.icon_location
      << "}";
}

namespace testing {

// The link's target, arguments, working folder and icon; none when the
// reader cannot read the file.
std::optional<ShellLink> read_link_apart(const std::filesystem::path& file);
// The link as read_link_apart gives it back: as written, but under Wine, whose
// reader takes the target's ANSI form (each UTF-16 unit beyond ASCII a `?`).
ShellLink as_read_apart(ShellLink link);

}  // namespace testing
}  // namespace zv
