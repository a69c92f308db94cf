// Libraries loaded with LoadLibraryExW from their full path. Their own
// dependencies come from the library's folder and the system's only, never
// from the current folder or PATH, and no error dialog is shown.
#include <windows.h>

#include <system_error>

#include "platform/library.h"

namespace zv::platform {

std::optional<LoadedLibrary> LoadedLibrary::load(const std::filesystem::path& path, std::string& system_error) {
  system_error.clear();
  DWORD previous_mode = 0;
  const bool mode_set = ::SetThreadErrorMode(::GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous_mode);
  // With LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR the path must be fully qualified,
  // written with `\` as the system's documentation asks.
  const std::wstring full = std::filesystem::path(path).make_preferred().native();
  HMODULE module =
      ::LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const DWORD error = module ? 0 : ::GetLastError();
  if (mode_set) ::SetThreadErrorMode(previous_mode, nullptr);
  if (!module) {
    if (error != 0) system_error = std::system_category().message(static_cast<int>(error));
    return std::nullopt;
  }
  return LoadedLibrary(module);
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void (*LoadedLibrary::address(const char* name) const)() {
  return reinterpret_cast<void (*)()>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace zv::platform
