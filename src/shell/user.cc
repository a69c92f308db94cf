/*
 * Converts the linked user from and to JSON, reading through a table of keys and setters and
 * writing the same three keys in the same order.
 */
#include "shell/user.h"

#include "json/record.h"

namespace zv {

User deserialize_user(json::Reader& r) {
  // No key is marked as required: a missing name leaves the empty string, a missing avatar or
  // handle leaves nullopt.
  static constexpr json::RecordSpec<User, 3> spec{
      "struct User",
      "struct User with 3 elements",
      {{
          {"name", false, [](json::Reader& in, User& u) { u.name = in.read_string(); }},
          {"avatar", false, [](json::Reader& in, User& u) { u.avatar = json::read_optional_string(in); }},
          {"handle", false, [](json::Reader& in, User& u) { u.handle = json::read_optional_string(in); }},
      }}};
  return json::read_record<User>(r, spec);
}

json::Document serialize_user(const User& user) {
  json::Document doc = json::Document::object();
  doc["name"] = user.name;
  doc["avatar"] = json::or_null(user.avatar);
  doc["handle"] = json::or_null(user.handle);
  return doc;
}

}  // namespace zv
