/*
 * Starts, grows and stops two pools of threads, each running one io_context. The asynchronous pool
 * gets its size at construction, while the blocking pool begins empty and grows as jobs are
 * counted in. Work guards keep idle threads inside run() until stop() releases them.
 */
#include "shell/task_runtime.h"

#include <algorithm>
#include <string>

#include "base/log.h"

namespace zv {

TaskRuntime::TaskRuntime(Options options)
    : max_blocking_(std::max(1u, options.max_blocking)),
      async_work_(asio::make_work_guard(async_)),
      blocking_work_(asio::make_work_guard(blocking_)) {
  // hardware_concurrency() may answer 0 when the count is unknown; the maximum then still gives
  // two workers.
  unsigned workers = options.workers ? options.workers : std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) async_threads_.emplace_back([this] { async_.run(); });
}

TaskRuntime::~TaskRuntime() {
  stop();
  for (std::thread& t : async_threads_) t.join();
  std::lock_guard lock(blocking_mutex_);
  for (std::thread& t : blocking_threads_) t.join();
}

void TaskRuntime::stop() {
  // Raised before the contexts stop, so that a queued job handed out afterwards finds the flag set
  // and is dropped.
  stopped_.store(true);
  async_work_.reset();
  blocking_work_.reset();
  async_.stop();
  blocking_.stop();
}

void TaskRuntime::spawn(Task<void> task) {
  asio::co_spawn(async_, std::move(task), [](std::exception_ptr error) {
    if (error) log_escaped(error);
  });
}

Task<void> TaskRuntime::sleep(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

void TaskRuntime::log_escaped(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_line(std::string("background task failed: ") + e.what());
  } catch (...) {
    log_line("background task failed");
  }
}

// A new thread joins whenever every thread already has a job, up to the cap;
// threads stay once started.
void TaskRuntime::grow_blocking_pool() {
  // The count includes the job about to be posted: with four threads all busy it becomes 5, and 5
  // > 4 starts a fifth.
  unsigned queued = queued_blocking_.fetch_add(1) + 1;
  std::lock_guard lock(blocking_mutex_);
  if (queued > blocking_threads_.size() && blocking_threads_.size() < max_blocking_) {
    blocking_threads_.emplace_back([this] { blocking_.run(); });
  }
}

}  // namespace zv
