#include "shell/env_address.h"

#include <optional>

#include "base/unicode.h"
#include "json/reader.h"
#include "platform/environment.h"

namespace zv {
namespace {

// Whether well-formed UTF-8 holds a character other than Unicode white space.
bool has_visible_character(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    if (!is_white_space(next_code_point(utf8, at))) return true;
  }
  return false;
}

}  // namespace

std::string address_from_env(std::string_view variable, std::string_view builtin) {
  std::optional<std::string> value = platform::env_var(variable);
  if (value && json::is_valid_utf8(*value) && has_visible_character(*value)) return *value;
  return std::string(builtin);
}

}  // namespace zv
