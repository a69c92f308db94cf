// One call of the page: a command name, its JSON arguments and the one-shot
// channel that carries the one answer back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"

namespace zv {

// What a command body answers: a JSON value (null for the commands that
// answer nothing) or one error text.
using Answer = Result<json::Document>;

// The error text of a call whose body failed unexpectedly (threw, or its task
// was dropped before it answered).
inline constexpr std::string_view kUnexpectedFailure = "Щось пішло не так";

// Answers a pending call exactly once. Dropping an unanswered responder
// answers the call with kUnexpectedFailure, so no call of the page waits for
// ever.
class Responder {
 public:
  // Receives the answer: success with the value's JSON text, or failure with
  // the error as a JSON value (always a string here).
  using Sink = std::function<void(bool success, std::string json)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const json::Document& value);
  void reject(std::string_view error_text);
  void answer(const Answer& answer);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct Call {
  std::string command;
  // The JSON object of named arguments, or nothing when the page sent raw
  // bytes instead.
  std::optional<std::string> args;
  Responder responder;
};

}  // namespace zv
