// The linked site user, as the site reports it and the settings keep it.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace zv {

struct User {
  std::string name;  // empty when the key is missing
  std::optional<std::string> avatar;
  std::optional<std::string> handle;

  bool operator==(const User&) const = default;
};

// Skips other keys; fails on a repeated key or a value of the wrong type.
User deserialize_user(json::Reader& r);
// {"name", "avatar", "handle"} in this order, absent values as null.
json::Document serialize_user(const User& user);

}  // namespace zv
