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

// One argument of a command line, quoted as the C runtime reads it back.
inline std::wstring quoted_argument(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace zv::platform
