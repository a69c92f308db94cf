// A stop request that a thread polls or waits on, and a thread that is asked
// to stop and joined when it goes. Used instead of std::stop_token and
// std::jthread: a waiting std::stop_token callback is removed through the
// standard library's atomic wait, which in the Windows build's library (GCC 12
// without a futex) can miss its wake-up, so the thread being stopped hung.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zv {

class StopSignal {
 public:
  void request_stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    woken_.notify_all();
  }

  bool stop_requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Waits up to `duration`, less once a stop is requested; answers whether it was.
  bool wait_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, duration, [this] { return stopped_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  bool stopped_ = false;
};

class StoppableThread {
 public:
  // Runs body(const StopSignal&) on a new thread.
  template <class Body>
  explicit StoppableThread(Body body)
      : signal_(std::make_shared<StopSignal>()),
        thread_([signal = signal_, body = std::move(body)]() mutable { body(std::as_const(*signal)); }) {}
  StoppableThread(StoppableThread&&) noexcept = default;
  StoppableThread& operator=(StoppableThread&&) = delete;
  ~StoppableThread() {
    if (!thread_.joinable()) return;
    request_stop();
    thread_.join();
  }

  void request_stop() { signal_->request_stop(); }

 private:
  std::shared_ptr<StopSignal> signal_;
  std::thread thread_;
};

}  // namespace zv
