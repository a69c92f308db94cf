/*
 * The real implementation of the install engine's clock: steady time, plain sleeps and a pause
 * that waits on the stop signal.
 */
#include "shell/clock.h"

#include <thread>

namespace zv {
namespace {

class SteadyInstallClock final : public InstallClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  // Waits on the signal itself, so a stop asked for midway ends the pause; the base version looks
  // only before it starts.
  void pause_unless_stopped(std::chrono::milliseconds duration, const StopSignal& stop) override {
    stop.wait_for(duration);
  }
};

}  // namespace

InstallClock& steady_install_clock() {
  static SteadyInstallClock clock;
  return clock;
}

}  // namespace zv
