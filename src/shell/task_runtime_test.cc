/*
 * Drives the runtime with real threads and timers: results and exceptions must reach the awaiting
 * coroutine, owned objects must be released, and a failing or waiting job must not stop other
 * work. Promises carry each outcome from the pools to the test thread, some with a time limit so
 * that a hang becomes a failure.
 */
#include "shell/task_runtime.h"

#include <gtest/gtest.h>

#include <future>

#include "support/latch.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// What a job owns is released exactly once, whether it answers a value or not.
TEST(TaskRuntime, BlockingJobsReleaseWhatTheyOwnOnce) {
  const auto owned = std::make_shared<int>(7);
  {
    TaskRuntime runtime({.workers = 1});
    std::promise<void> done;
    // Kept as a named lambda because a coroutine reads its captures through the closure, which
    // must outlive the last resumption.
    auto body = [&]() -> Task<void> {
      auto answering = [owned] { return *owned; };
      auto silent = [owned] {};
      co_await runtime.blocking(answering);
      co_await runtime.blocking(silent);
      done.set_value();
    };
    runtime.spawn(body());
    // Waits before the runtime is destroyed, since stopping would drop whatever part of the
    // coroutine had not run yet.
    done.get_future().wait();
  }  // every copy of the jobs is gone with the runtime
  // Both named jobs copied the pointer; a leaked copy would leave the count above 1, a double
  // release would bring it too low.
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(TaskRuntime, BlockingWorkAnswersTheCoroutineOnTheAsyncPool) {
  TaskRuntime runtime({.workers = 2});
  std::promise<std::string> outcome;
  auto body = [&]() -> Task<void> {
    std::thread::id async_thread = std::this_thread::get_id();
    std::thread::id job_thread;
    int value = co_await runtime.blocking([&] {
      job_thread = std::this_thread::get_id();
      return 41;
    });
    std::string failure;
    try {
      co_await runtime.blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    // A job without a result takes the other branch of blocking(), and raises the 41 to the 42
    // expected below.
    co_await runtime.blocking([&] { ++value; });
    // Asks the executor instead of comparing thread ids: with two workers the coroutine may resume
    // on a different thread of the same pool.
    bool resumed_on_async_pool = runtime.executor().running_in_this_thread();
    outcome.set_value(std::to_string(value) + " " + failure + " " + (job_thread != async_thread ? "apart" : "same") +
                      " " + (resumed_on_async_pool ? "async" : "elsewhere"));
  };
  runtime.spawn(body());
  EXPECT_EQ(outcome.get_future().get(), "42 disk gone apart async");
}

TEST(TaskRuntime, TimersRunWhileEveryBlockingJobWaits) {
  TaskRuntime runtime({.workers = 1, .max_blocking = 8});
  testing::Latch release(1);
  std::atomic<int> finished{0};
  // Four waiting jobs stay under the cap of 8, so each gets a thread and none of them occupies the
  // only asynchronous worker.
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking([&] {
      release.wait();
      ++finished;
    });
  }
  std::promise<void> woke;
  auto sleeper = [&]() -> Task<void> {
    co_await runtime.sleep(10ms);
    woke.set_value();
  };
  runtime.spawn(sleeper());
  EXPECT_EQ(woke.get_future().wait_for(10s), std::future_status::ready);
  release.count_down();
  std::promise<void> fifth;
  runtime.spawn_blocking([&] { fifth.set_value(); });
  EXPECT_EQ(fifth.get_future().wait_for(10s), std::future_status::ready)
      << "a job queued behind four waiting ones still runs";
}

TEST(TaskRuntime, AFailingTaskLeavesTheRuntimeWorking) {
  // With one thread in each pool, the later jobs can run only if that same thread survived the
  // exceptions before them.
  TaskRuntime runtime({.workers = 1, .max_blocking = 1});
  runtime.spawn([] { throw std::runtime_error("first"); });
  // An int is no std::exception, so this one reaches the catch-all branch of the logging.
  runtime.spawn_blocking([] { throw 7; });
  auto failing = []() -> Task<void> {
    throw std::runtime_error("in a coroutine");
    // Never reached, but it makes the lambda a coroutine; without it the exception would leave
    // failing() on the test thread before spawn() is called.
    co_return;
  };
  runtime.spawn(failing());
  std::promise<void> later, later_blocking;
  runtime.spawn([&] { later.set_value(); });
  runtime.spawn_blocking([&] { later_blocking.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later_blocking.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zv
