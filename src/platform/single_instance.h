// One running instance of the launcher per user. The first start claims the
// instance and listens; a later start finds it claimed, asks the running one
// to show itself and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zv::platform {

class InstanceClaim {
 public:
  // Claims the instance called `name`; when another process holds it, tells
  // that one of this start and answers nothing. Where the claim cannot be
  // checked at all, the start goes on as the first (and says so).
  static std::optional<InstanceClaim> claim(std::string_view name);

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
