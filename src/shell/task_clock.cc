/*
 * Implements the pause interface with a steady timer on the awaiting coroutine's own executor,
 * through a single instance shared by the whole process.
 */
#include "shell/task_clock.h"

namespace zv {
namespace {

class SteadyTaskClock final : public TaskClock {
 public:
  Task<void> sleep(std::chrono::steady_clock::duration delay) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

TaskClock& steady_task_clock() {
  static SteadyTaskClock clock;
  return clock;
}

}  // namespace zv
