// Diagnostic lines on standard error, each with the prefix "[launcher] ".
#pragma once

#include <string_view>

namespace zv {

void log_line(std::string_view text);

}  // namespace zv
