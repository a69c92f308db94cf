// Monotonic time and pauses of the install engine, replaceable in tests so the
// downloader's back-off and the progress throttle run on a clock they control.
#pragma once

#include <chrono>

#include "base/stop_signal.h"

namespace zv {

class InstallClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~InstallClock() = default;
  virtual time_point now() = 0;
  // Waits before a retry. The staging run owns its thread while it waits.
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // A pause that ends early once `stop` is asked for (the watcher's, so the
  // handle's end never waits out a sleep).
  virtual void pause_unless_stopped(std::chrono::milliseconds duration, const StopSignal& stop) {
    if (!stop.stop_requested()) pause(duration);
  }
};

// The steady clock and a real sleep.
InstallClock& steady_install_clock();

}  // namespace zv
