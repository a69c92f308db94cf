// Shell Link files (.lnk), the binary format of Windows shortcuts: a writer
// of the links the launcher makes and a reader of the fields it uses. Texts
// are UTF-8 here and UTF-16LE in the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv {

struct ShellLink {
  std::string target;       // the full path of the linked file
  std::string arguments;    // the command-line arguments, empty for none
  std::string working_dir;  // empty for none
  std::string icon_location;  // empty for none

  bool operator==(const ShellLink&) const = default;
};

// The link's bytes: a header, the target as a local path (both as ANSI and
// as Unicode text, characters outside ASCII written `?` in the ANSI one), the
// texts given, no target ID list. Fails when a text is too long for the format.
Result<std::string> write_shell_link(const ShellLink& link);

// The fields of a link's bytes, or nothing when they are no Shell Link or
// break its structure. A target known only by its ID list reads as empty.
std::optional<ShellLink> read_shell_link(std::string_view bytes);

}  // namespace zv
