// A registry held in memory; key and value names ignore ASCII letter case, as
// the system's do.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/registry.h"

namespace zv::platform {

class FakeRegistry final : public Registry {
 public:
  void set_string(RegistryHive hive, std::string_view key, std::string_view value, std::string text);
  std::optional<std::string> read_string(RegistryHive hive, std::string_view key, std::string_view value) override;

 private:
  using Name = std::tuple<RegistryHive, std::string, std::string>;
  static Name name_of(RegistryHive hive, std::string_view key, std::string_view value);

  std::mutex mutex_;
  std::map<Name, std::string> values_;
};

}  // namespace zv::platform
