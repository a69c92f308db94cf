// The project's site as the tests see it: the five launcher endpoints on a
// loopback server, each with a standing answer that a test may change or
// precede with one-off answers, and a log of every request received.
// An answer may be held back for a while; destroying the site releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace zv::testing {

class FakeSite {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    std::optional<std::string> authorization;
  };
  struct Answer {
    int status = 200;
    std::string body = "{}";
    // Held back this long before it is sent.
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers{};
  };

  static constexpr const char* kPair = "/api/launcher/pair";
  static constexpr const char* kMe = "/api/launcher/me";
  static constexpr const char* kLogout = "/api/launcher/logout";
  static constexpr const char* kVotes = "/api/launcher/votes";
  static constexpr const char* kPing = "/api/launcher/ping";

  FakeSite() {
    answers_[kPair] = {200, R"({"token":"tok-1","user":{"name":"Олена","avatar":null,"handle":"olena"}})"};
    answers_[kMe] = {200, R"({"user":{"name":"Олена","avatar":null,"handle":"olena"},"launcher":"0.3.2",)"
                          R"("game_votes":{"up":0,"down":0,"total":0},"site":null})"};
    answers_[kLogout] = {200, "{}"};
    answers_[kVotes] = {200, R"({"game_votes":{"up":0,"down":0,"total":0}})"};
    answers_[kPing] = {204, ""};
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.routes().Get(R"(/.*)", handle);
    server_.routes().Post(R"(/.*)", handle);
    // No connection kept waiting: the server stops at once.
    server_.routes().set_keep_alive_max_count(1);
  }
  ~FakeSite() { release(); }
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // The site's base address: http://127.0.0.1:<port>
  std::string url() const { return server_.url(""); }

  // The answer of the path from now on.
  void answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  // The answer of the path's next request only (queued in order).
  void answer_next(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    next_[path].push_back(std::move(answer));
  }
  // Runs on the server's thread as each request arrives, before the answer.
  void on_request(std::function<void(const Request&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<Request> requests(const std::string& path) const {
    std::vector<Request> found;
    for (const Request& r : requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }
  // Waits until the path has received `count` requests.
  bool wait_for(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const Request& r : log_) seen += r.path == path;
      return seen >= count;
    });
  }

  // Sends every answer held back now.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Request request{req.method, req.path, req.body, req.get_header_value("Content-Type"), std::nullopt};
    if (req.has_header("Authorization")) request.authorization = req.get_header_value("Authorization");
    std::function<void(const Request&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(request);
    std::unique_lock lock(mutex_);
    log_.push_back(request);
    changed_.notify_all();
    Answer answer{404, ""};
    if (auto queued = next_.find(req.path); queued != next_.end() && !queued->second.empty()) {
      answer = queued->second.front();
      queued->second.pop_front();
    } else if (auto standing = answers_.find(req.path); standing != answers_.end()) {
      answer = standing->second;
    }
    changed_.wait_for(lock, answer.delay, [this] { return released_; });
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::deque<Answer>> next_;
  std::function<void(const Request&)> hook_;
  std::vector<Request> log_;
  bool released_ = false;
  LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace zv::testing
