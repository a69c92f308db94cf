// std::latch's calls on a mutex and a condition variable. The Windows build's
// C++ library (GCC 12 without a futex) can miss a wake-up in the atomic wait
// std::latch stands on, so a test waiting on one could hang there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zv::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}

  void count_down() {
    std::lock_guard lock(mutex_);
    if (--count_ <= 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace zv::testing
