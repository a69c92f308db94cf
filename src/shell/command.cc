/*
 * Keeps each page call to one answer by emptying the sink as it is used. An empty sink therefore
 * means "answered", and assignment and destruction reject only while one is still held.
 */
#include "shell/command.h"

namespace zv {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call being replaced would otherwise lose its only way to answer.
    if (sink_) reject(kUnexpectedFailure);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) reject(kUnexpectedFailure);
}

void Responder::resolve(const json::Document& value) { std::exchange(sink_, nullptr)(true, json::compact(value)); }

void Responder::reject(std::string_view error_text) {
  std::string text = json::compact(json::Document(std::string(error_text)));
  std::exchange(sink_, nullptr)(false, std::move(text));
}

void Responder::answer(const Answer& answer) {
  if (answer.ok()) {
    resolve(answer.value());
  } else {
    reject(answer.error());
  }
}

}  // namespace zv
