// The background task runtime: a multi-threaded pool for asynchronous work
// (the page's task commands' coordination, periodic tasks, timers) and a
// separate, growing pool for blocking work (HTTP exchanges, file
// verification, child processes), so a long blocking job never holds up a
// timer.
//
// Periodic work is written as coroutines:
//
//   Task<void> check_loop(App& app) {
//     co_await app.runtime().sleep(90s);
//     for (;;) {
//       co_await app.runtime().blocking([&] { check_once(app); });
//       co_await app.runtime().sleep(10800s);
//     }
//   }
//   app.runtime().spawn(check_loop(app));
//
// With g++ 12, a temporary that owns something (a lambda capturing a string
// or a shared pointer by value) must not stand inside a co_await expression:
// the compiler destroys it twice. Name it first and pass the name.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/asio.h"

namespace zv {

template <class T>
using Task = asio::awaitable<T>;

class TaskRuntime {
 public:
  struct Options {
    unsigned workers = 0;        // 0: one per processor, at least two
    unsigned max_blocking = 64;  // threads of the blocking pool, started as needed
  };

  TaskRuntime() : TaskRuntime(Options{}) {}
  explicit TaskRuntime(Options options);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Stops and joins both pools; work not yet started is dropped unrun.
  ~TaskRuntime();

  // Stops both pools: running jobs finish, nothing else starts.
  void stop();

  asio::io_context::executor_type executor() { return async_.get_executor(); }

  // Short non-blocking work on the asynchronous pool.
  template <class Job>
  void spawn(Job job) {
    asio::post(async_, unless_stopped(guarded(std::move(job))));
  }
  // A coroutine on the asynchronous pool; an escaping exception is logged.
  void spawn(Task<void> task);

  // Work that may block, on the blocking pool.
  template <class Job>
  void spawn_blocking(Job job) {
    grow_blocking_pool();
    asio::post(blocking_, unless_stopped([this, job = guarded(std::move(job))]() mutable {
      job();
      queued_blocking_.fetch_sub(1);
    }));
  }

  // Runs the job on the blocking pool and resumes the awaiting coroutine on
  // the asynchronous pool with its result (or its exception).
  template <class Job>
  auto blocking(Job job) -> Task<std::invoke_result_t<Job&>>;

  Task<void> sleep(std::chrono::steady_clock::duration delay);

 private:
  template <class Job>
  static auto guarded(Job job) {
    return [job = std::move(job)]() mutable {
      try {
        job();
      } catch (...) {
        log_escaped(std::current_exception());
      }
    };
  }
  // Asio's Windows form still hands out work queued before stop(); the job is
  // then dropped unrun here, as on other systems.
  template <class Job>
  auto unless_stopped(Job job) {
    return [this, job = std::move(job)]() mutable {
      if (!stopped_.load()) job();
    };
  }
  static void log_escaped(std::exception_ptr error);
  void grow_blocking_pool();

  unsigned max_blocking_;
  asio::io_context async_;
  asio::io_context blocking_;
  asio::executor_work_guard<asio::io_context::executor_type> async_work_;
  asio::executor_work_guard<asio::io_context::executor_type> blocking_work_;
  std::vector<std::thread> async_threads_;
  std::mutex blocking_mutex_;
  std::vector<std::thread> blocking_threads_;
  // Blocking jobs posted and not yet finished.
  std::atomic<unsigned> queued_blocking_{0};
  std::atomic<bool> stopped_{false};
};

template <class Job>
auto TaskRuntime::blocking(Job job) -> Task<std::invoke_result_t<Job&>> {
  using T = std::invoke_result_t<Job&>;
  if constexpr (std::is_void_v<T>) {
    // Named: g++ 12 destroys an owning temporary inside a co_await twice.
    auto answering = [job = std::move(job)]() mutable {
      job();
      return true;
    };
    co_await blocking(std::move(answering));
  } else {
    auto initiate = [this, &job](auto handler) {
      auto work = asio::make_work_guard(async_);
      spawn_blocking([job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
        std::exception_ptr error;
        std::optional<T> value;
        try {
          value.emplace(job());
        } catch (...) {
          error = std::current_exception();
        }
        auto resume = work.get_executor();
        asio::post(resume, [handler = std::move(handler), error, value = std::move(value)]() mutable {
          std::move(handler)(error, std::move(value));
        });
      });
    };
    std::optional<T> value =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
            std::move(initiate), asio::use_awaitable);
    co_return std::move(*value);
  }
}

}  // namespace zv
