#include <dlfcn.h>

#include "platform/library.h"

namespace zv::platform {

std::optional<LoadedLibrary> LoadedLibrary::load(const std::filesystem::path& path, std::string& system_error) {
  system_error.clear();
  // A path with a slash is never searched for; the library's own
  // dependencies follow the system's rules for shared objects.
  std::error_code ec;
  const std::filesystem::path full = path.empty() ? path : std::filesystem::absolute(path, ec);
  if (full.empty() || ec) {
    system_error = "no such library";
    return std::nullopt;
  }
  ::dlerror();
  void* handle = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (const char* reason = ::dlerror()) system_error = reason;
    return std::nullopt;
  }
  return LoadedLibrary(handle);
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void (*LoadedLibrary::address(const char* name) const)() {
  return reinterpret_cast<void (*)()>(::dlsym(handle_, name));
}

}  // namespace zv::platform
