/*
 * Stores texts in a map whose keys all pass through name_of, so a value set under one letter case
 * is found under another.
 */
#include "platform/fake/registry_fake.h"

#include "base/ascii.h"

namespace zv::platform {

FakeRegistry::Name FakeRegistry::name_of(RegistryHive hive, std::string_view key, std::string_view value) {
  return {hive, ascii_lower(key), ascii_lower(value)};
}

void FakeRegistry::set_string(RegistryHive hive, std::string_view key, std::string_view value, std::string text) {
  std::lock_guard lock(mutex_);
  // Setting the same name again replaces the text; the same names in another hive stay separate.
  values_[name_of(hive, key, value)] = std::move(text);
}

std::optional<std::string> FakeRegistry::read_string(RegistryHive hive, std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name_of(hive, key, value));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zv::platform
