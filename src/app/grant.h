// The shell operations the page may call, and the check a call's name goes
// through before anything runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv {

// The permitted operations, each as the page names it: "plugin:window|minimize".
struct Grant {
  std::span<const std::string_view> operations;
  bool allows(std::string_view operation) const;
};

const Grant& page_grant();

// Where a call of the page goes.
struct CallRoute {
  enum class Kind { Command, Shell } kind = Kind::Command;
  std::string module;     // Shell: "window"
  std::string operation;  // Shell: "minimize"; Command: the command name
};

// The program's own commands pass unchecked (the dispatcher knows them);
// shell operations must be in the grant: "plugin {} not found" for a module
// the shell does not have, "Command {} not allowed by ACL" otherwise.
Result<CallRoute> route_call(const Grant& grant, std::string_view name);

}  // namespace zv
