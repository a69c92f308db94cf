// A shared library loaded at run time from its full path, and the addresses
// of its exported functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zv::platform {

class LoadedLibrary {
 public:
  // Loads the library at `path`. Its own dependencies are looked for only in
  // its folder and the system's (on Windows LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, never the current folder or PATH), and
  // the system shows no error dialog. On failure `system_error` holds the
  // system's description, empty when it gave none.
  static std::optional<LoadedLibrary> load(const std::filesystem::path& path, std::string& system_error);

  LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  // Unloads the library.
  ~LoadedLibrary();

  // The exported function of that exact name, or null.
  template <class Function>
  Function* function(const char* name) const {
    return reinterpret_cast<Function*>(address(name));
  }

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void (*address(const char* name) const)();
  void* handle_;
};

}  // namespace zv::platform
