// One running instance of the launcher per user. The first start claims the
// instance and listens; a later start finds it claimed, asks the running one
// to show itself and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace zv::platform {

class InstanceClaim {
 public:
  // Claims the instance called `name`. When another process holds it, tells
  // that one of this start and answers nothing. Fails, saying why, when the
  // running one does not answer or when no claim can be made at all: a start
  // never runs unguarded beside another.
  static Result<std::optional<InstanceClaim>> claim(std::string_view name);

  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  ~InstanceClaim();

  // From now on runs the callback, on a thread of its own, at every later start.
  void listen(std::function<void()> on_later_start);

  struct State;

 private:
  explicit InstanceClaim(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zv::platform
