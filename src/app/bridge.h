// The command bridge as the shell checks it: a call of the page arrives as a
// POST to the command channel with the operation name as its path, the
// arguments as its body, and in headers the two callback ids and the invoke
// key. Only the launcher's own page, holding this run's key, is answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/grant.h"
#include "base/result.h"

namespace zv {

// The header names of the channel (requests and answers).
inline constexpr std::string_view kCallbackHeader = "Zv-Callback";
inline constexpr std::string_view kErrorHeader = "Zv-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Zv-Invoke-Key";
// "ok" on success, "error" otherwise.
inline constexpr std::string_view kResponseHeader = "Zv-Ipc-Response";

struct BridgeRequest {
  std::string name;  // the percent-decoded path: "get_state", "plugin:window|minimize"
  std::optional<std::string> origin;
  std::optional<std::string> invoke_key;
  std::optional<std::string> callback;
  std::optional<std::string> error;
  std::string content_type;
  std::string body;
};

struct CheckedCall {
  CallRoute route;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  // The JSON text of the arguments, or nothing when raw bytes were sent.
  std::optional<std::string> args;
  std::string raw;
};

// A callback id: a decimal unsigned 32-bit number.
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// The media type of a Content-Type value: without its parameters and the
// blanks around it, in lower case (types compare without regard to case).
std::string media_type(std::string_view content_type);

// Refuses a call from another origin, without this run's key or without its
// callback ids, then one of an unsupported content type ("content type {} is
// not implemented"), then routes the name through the grant.
Result<CheckedCall> check_call(const BridgeRequest& request, std::string_view page_origin, std::string_view invoke_key,
                               const Grant& grant);

// 16 bytes of the system's random source as 20 characters of Z85; made once
// per run.
std::string new_invoke_key();

// The page's name of an operation from the channel path ("/plugin%3Aevent%7Clisten").
std::string operation_from_path(std::string_view path);

}  // namespace zv
