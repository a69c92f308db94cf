// A real HTTP server (cpp-httplib) on a free port of 127.0.0.1, running on its
// own thread for the lifetime of the object. It counts the connections it
// accepts, and keeps each open for many requests, as release servers do.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zv::testing {

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_keep_alive_max_count(1000);
    // Each answer leaves at once, as from a release server: with the small
    // last write of a body held back until the client acknowledges (which it
    // delays), every request on a kept connection would wait 40 ms.
    server_.set_tcp_nodelay(true);
    // The server hands every accepted connection to its task queue once.
    server_.new_task_queue = [this] { return new CountingQueue(*this); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The connections accepted so far.
  int connections() const { return accepted_; }
  // Runs on the server's thread for every new connection before its first
  // request is read (a benchmark delays there, as a distant server would).
  // Set before the first request.
  void on_connection(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  class CountingQueue : public httplib::ThreadPool {
   public:
    explicit CountingQueue(LoopbackServer& owner) : ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT), owner_(owner) {}
    void enqueue(std::function<void()> connection) override {
      ++owner_.accepted_;
      ThreadPool::enqueue([hook = owner_.hook_, connection = std::move(connection)] {
        if (hook) hook();
        connection();
      });
    }

   private:
    LoopbackServer& owner_;
  };

  httplib::Server server_;
  std::atomic<int> accepted_ = 0;
  std::function<void()> hook_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zv::testing
