// Monotonic time and pauses of the install engine, replaceable in tests so the
// downloader's back-off and the progress throttle run on a clock they control.
#pragma once

#include <chrono>

namespace zv {

class InstallClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~InstallClock() = default;
  virtual time_point now() = 0;
  // Waits before a retry. The staging run owns its thread while it waits.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
InstallClock& steady_install_clock();

}  // namespace zv
