// String values of the system registry (Windows). Other systems answer only
// where they have a natural equivalent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

enum class RegistryHive { current_user, local_machine };

class Registry {
 public:
  virtual ~Registry() = default;
  // The text of a string value (REG_SZ or REG_EXPAND_SZ, not expanded, trailing
  // NULs removed), or nothing when the key or the value is missing or the
  // value holds no text. Key paths are written with `\` between their names.
  virtual std::optional<std::string> read_string(RegistryHive hive, std::string_view key, std::string_view value) = 0;
};

}  // namespace zv::platform
