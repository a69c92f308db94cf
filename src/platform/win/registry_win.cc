/*
 * Reads one text value from the current user's or the local machine's registry: the key is opened,
 * the value's type and size are asked, then its data is fetched. A missing key, a value of another
 * type and a failed read give the same empty result.
 */
#include "platform/facility.h"
#include "platform/registry.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

class WindowsRegistry final : public Registry {
 public:
  std::optional<std::string> read_string(RegistryHive hive, std::string_view key, std::string_view value) override {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_of(hive), wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring name = wide(value);
    std::optional<std::string> text;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      std::wstring units(size / sizeof(wchar_t), L'\0');
      if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) ==
          ERROR_SUCCESS) {
        // Sizes are in bytes, and the stored text may or may not end in a null: "abc" with one is
        // 8 bytes, 4 units, trimmed to 3.
        units.resize(size / sizeof(wchar_t));
        while (!units.empty() && units.back() == L'\0') units.pop_back();
        text = narrow(units);
      }
    }
    RegCloseKey(opened);
    return text;
  }
};

}  // namespace

template <>
Registry& system_facility<Registry>() {
  static WindowsRegistry registry;
  return registry;
}

}  // namespace zv::platform
