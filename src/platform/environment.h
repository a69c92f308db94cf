// Environment variables of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The variable's value as UTF-8, or nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);

}  // namespace zv::platform
