// Writing JSON: records are built as ordered documents, so their keys stand in
// the order the format declares, and written in one of two layouts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zv::json {

using Document = nlohmann::ordered_json;

// Two spaces per level, one member or element per line, `{}` and `[]` for
// empty containers, UTF-8 unescaped, no line break after the last brace.
std::string pretty(const Document& doc);
// One line, no spaces: what crosses the page boundary and the network.
std::string compact(const Document& doc);

// An array of the items, each written by `write`.
template <class Items, class Write>
Document array_of(const Items& items, Write write) {
  Document array = Document::array();
  for (const auto& item : items) array.push_back(write(item));
  return array;
}

// An object of the map's members, in the map's own order, made in one pass: a
// document's own insert looks through the members it has one by one, which
// a stamp of many thousand files cannot afford.
template <class Map>
Document object_of(const Map& map) {
  return Document(Document::object_t(map.begin(), map.end()));
}

// An optional value as itself, or null when absent.
template <class T>
Document or_null(const std::optional<T>& value) {
  return value ? Document(*value) : Document(nullptr);
}

}  // namespace zv::json
