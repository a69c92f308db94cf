// An install clock that moves only when told to, or by the pauses it is
// asked for, which it records instead of sleeping.
#pragma once

#include <chrono>
#include <vector>

#include "shell/clock.h"

namespace zv::testing {

class ManualClock final : public zv::InstallClock {
 public:
  time_point now() override { return now_; }
  void pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    now_ += duration;
  }
  void advance(std::chrono::nanoseconds step) { now_ += step; }

  std::vector<std::chrono::milliseconds> pauses;

 private:
  time_point now_ = time_point(std::chrono::hours(1000));
};

}  // namespace zv::testing
