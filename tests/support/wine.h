// Whether the Windows test program runs under Wine, whose forms of a few
// system parts behave otherwise than Windows' own in ways a test must allow.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::testing {

inline bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace zv::testing
