// Linux has no registry. The one value with a natural equivalent is Steam's
// install folder (`SteamPath`): the Steam root of the user's home.
#include <filesystem>

#include "base/ascii.h"
#include "platform/environment.h"
#include "platform/facility.h"
#include "platform/registry.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> steam_root() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  for (const fs::path& candidate : {fs::path(*home) / ".steam" / "steam", fs::path(*home) / ".local/share/Steam"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

class LinuxRegistry final : public Registry {
 public:
  std::optional<std::string> read_string(RegistryHive hive, std::string_view key, std::string_view value) override {
    // Registry names ignore letter case.
    if (hive == RegistryHive::current_user && equals_ignoring_ascii_case(key, R"(Software\Valve\Steam)") &&
        equals_ignoring_ascii_case(value, "SteamPath")) {
      return steam_root();
    }
    return std::nullopt;
  }
};

}  // namespace

template <>
Registry& system_facility<Registry>() {
  static LinuxRegistry registry;
  return registry;
}

}  // namespace zv::platform
