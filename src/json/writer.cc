/*
 * Turns documents into text, replacing invalid UTF-8 with U+FFFD where the library's default would
 * throw.
 */
#include "json/writer.h"

namespace zv::json {

std::string pretty(const Document& doc) {
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact(const Document& doc) {
  // A negative indent selects the single-line layout.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zv::json
