/*
 * Looks up one environment variable in two steps, length and then text, and tells an unset
 * variable from an empty one by the last error.
 */
#include "platform/environment.h"
#include "platform/win/wide.h"

namespace zv::platform {

std::optional<std::string> env_var(std::string_view name) {
  const std::wstring key = wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set and empty
  }
  std::wstring value(size, L'\0');
  // The first size counted the final zero; this one does not, so the resize drops it.
  size = GetEnvironmentVariableW(key.c_str(), value.data(), size);
  value.resize(size);
  return narrow(value);
}

}  // namespace zv::platform
