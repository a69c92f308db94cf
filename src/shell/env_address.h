// Server addresses the environment may name in place of the built-in ones, so
// a test or a trial run can point the launcher at a server of its own.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The variable exactly as set when it is UTF-8 holding more than white space,
// else `builtin`. Read anew on every call.
std::string address_from_env(std::string_view variable, std::string_view builtin);

}  // namespace zv
