/*
 * Turns a raw request of the page into a checked call or a refusal. check_call goes through
 * origin, invoke key, callback ids and content type in that order and asks route_call last, so the
 * first failing check decides the error text. The expected origin, key and grant come in as
 * arguments, and nothing is kept between calls.
 */
#include "app/bridge.h"

#include <sodium.h>

#include <charconv>

#include "app/page_files.h"
#include "app/z85.h"
#include "base/random.h"

namespace zv {

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For an unsigned type from_chars takes no sign, reports 4294967296 as out of range, and stops
  // at the x of "12x", which the comparison of end catches.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string media_type(std::string_view content_type) {
  // Parameters are cut before blanks are trimmed, so the blank ahead of a semicolon is at the end
  // by then and goes too.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && blank(type.front())) type.remove_prefix(1);
  while (!type.empty() && blank(type.back())) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Result<CheckedCall> check_call(const BridgeRequest& request, std::string_view page_origin, std::string_view invoke_key,
                               const Grant& grant) {
  // The origin must match whole, not just at its start. In the key check, sizes are compared first
  // because sodium_memcmp reads the same number of bytes from both sides.
  if (!request.origin || *request.origin != page_origin) return fail("call refused: not from the launcher's page");
  // Compared in constant time: the key is what tells the page from a stranger.
  if (!request.invoke_key || request.invoke_key->size() != invoke_key.size() ||
      sodium_memcmp(request.invoke_key->data(), invoke_key.data(), invoke_key.size()) != 0) {
    return fail("call refused: missing or wrong invoke key");
  }
  std::optional<std::uint32_t> callback = request.callback ? parse_callback_id(*request.callback) : std::nullopt;
  std::optional<std::uint32_t> error = request.error ? parse_callback_id(*request.error) : std::nullopt;
  if (!callback || !error) return fail("call refused: missing callback id");

  CheckedCall call;
  call.callback = *callback;
  call.error = *error;
  const std::string type = media_type(request.content_type);
  if (type == "application/json") {
    // An empty body stands for no arguments. args is set either way, which is what tells a JSON
    // call from a raw one.
    call.args = request.body.empty() ? "{}" : request.body;
  } else if (type == "application/octet-stream") {
    call.raw = request.body;
  } else {
    return fail("content type " + request.content_type + " is not implemented");
  }
  Result<CallRoute> route = route_call(grant, request.name);
  if (!route) return fail(route.error());
  call.route = std::move(*route);
  return call;
}

std::string new_invoke_key() {
  std::string bytes(16, '\0');
  fill_random(bytes.data(), bytes.size());
  // Z85 works on groups of four bytes; 16 is a multiple of four, so there is a result to
  // dereference.
  return *z85_encode(bytes);
}

std::string operation_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return percent_decode(path);
}

}  // namespace zv
