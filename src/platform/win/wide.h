// UTF-8 and the system's UTF-16 (wchar_t) texts, and its last error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "base/unicode.h"

namespace zv::platform {

inline std::wstring wide(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view units) {
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

inline std::error_code last_system_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace zv::platform
