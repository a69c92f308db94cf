// Reading records (JSON objects with fixed keys) through the strict reader.
//
// A record is an object whose keys may come in any order: unknown keys are
// skipped, a known key given twice is "duplicate field `x`", a required key
// that is missing is "missing field `x`". A record may also be written as an
// array of its values in declaration order; it may end early only before
// fields that have a default.
#pragma once

#include <array>
#include <bitset>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace zv::json {

template <class T>
struct Field {
  std::string_view name;
  bool required;
  void (*read)(Reader&, T&);
};

template <class T, std::size_t N>
struct RecordSpec {
  std::string_view expecting;   // "struct Manifest"
  std::string_view count_text;  // "struct Manifest with 10 elements"
  std::array<Field<T>, N> fields;
};

template <class T, std::size_t N>
void read_record(Reader& r, const RecordSpec<T, N>& spec, T& out) {
  static_assert(N <= 64);
  Kind kind = r.peek();
  if (kind == Kind::Array) {
    r.begin_array();
    std::size_t given = 0;
    while (given < N && r.next_element()) spec.fields[given++].read(r, out);
    for (std::size_t i = given; i < N; ++i) {
      if (spec.fields[i].required) {
        r.fail("invalid length " + std::to_string(i) + ", expected " + std::string(spec.count_text));
      }
    }
    if (given == N && r.next_element()) r.fail("trailing characters");
    return;
  }
  if (kind != Kind::Object) r.fail_type(spec.expecting);
  r.begin_object();
  std::bitset<64> seen;
  std::string key;
  while (r.next_key(key)) {
    std::size_t i = 0;
    while (i < N && spec.fields[i].name != key) ++i;
    if (i == N) {
      r.skip_value();
      continue;
    }
    if (seen[i]) r.fail("duplicate field `" + key + "`");
    seen[i] = true;
    spec.fields[i].read(r, out);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (spec.fields[i].required && !seen[i]) {
      r.fail("missing field `" + std::string(spec.fields[i].name) + "`");
    }
  }
}

// The record as a value of its own.
template <class T, std::size_t N>
T read_record(Reader& r, const RecordSpec<T, N>& spec) {
  T out;
  read_record(r, spec, out);
  return out;
}

// `null` gives nothing; any other value must be a string.
inline std::optional<std::string> read_optional_string(Reader& r) {
  if (r.peek() == Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  return r.read_string();
}

template <class Item, class ReadItem>
std::vector<Item> read_list(Reader& r, ReadItem read_item) {
  std::vector<Item> items;
  r.begin_array();
  while (r.next_element()) items.push_back(read_item(r));
  return items;
}

inline std::vector<std::string> read_string_list(Reader& r) {
  return read_list<std::string>(r, [](Reader& in) { return in.read_string(); });
}

// A map keyed by text; a key given twice keeps the later value.
template <class Value, class ReadValue>
std::map<std::string, Value> read_map(Reader& r, ReadValue read_value) {
  std::map<std::string, Value> map;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) map.insert_or_assign(key, read_value(r));
  return map;
}

// Reads a whole document holding one value; only white space may follow it.
template <class T, class ReadValue>
T read_document(std::string_view text, ReadValue read_value) {
  Reader r(text);
  T value = read_value(r);
  r.finish();
  return value;
}

}  // namespace zv::json
