// A task clock whose sleeps end only when the test says so. Each asked sleep
// is recorded; finish_next() ends the oldest one still waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/asio.h"
#include "shell/task_clock.h"

namespace zv::testing {

class ManualTaskClock final : public zv::TaskClock {
 public:
  using duration = std::chrono::steady_clock::duration;

  Task<void> sleep(duration delay) override {
    // Recorded once the task is suspended, so a finish never comes too early.
    auto initiate = [this, delay](auto handler) {
      auto held = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
      std::lock_guard lock(mutex_);
      asked_.push_back(delay);
      waiting_.push_back([held] {
        auto resume = asio::get_associated_executor(**held);
        asio::post(resume, std::move(**held));
      });
      changed_.notify_all();
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
  }

  // Waits until `count` sleeps have been asked for in all; false after the limit.
  bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_.size() >= count; });
  }
  std::vector<duration> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void finish_next() {
    std::function<void()> finish;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      finish = std::move(waiting_.front());
      waiting_.pop_front();
    }
    finish();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<duration> asked_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace zv::testing
