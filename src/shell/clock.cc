#include "shell/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zv {
namespace {

class SteadyInstallClock final : public InstallClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void pause_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace

InstallClock& steady_install_clock() {
  static SteadyInstallClock clock;
  return clock;
}

}  // namespace zv
