// The release server of the tests: a real HTTP server on loopback serving
// fixed files, answering `Range` requests itself (206, or 416 past the end),
// counting and recording the requests of each path, and playing faults a
// test scripts for a path: an error status, a body cut or stalled, wrong or
// extra bytes, a whole file sent for a range request. It counts the
// connections it accepted. Each file carries an entity tag, and a request that
// names the current one in If-None-Match is answered 304, as static file
// servers do.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace zv::testing {

// What the server does with one request of a path.
struct Fault {
  enum Kind {
    kServe,        // the file, or the asked range of it
    kIgnoreRange,  // the whole file with 200, whatever was asked
    kStatus,       // `value` as the status, no file
    kCut,          // the connection drops after `value` bytes
    kShort,        // the body ends cleanly after `value` bytes
    kLong,         // `value` bytes more than asked for
    kStall,        // `value` bytes, a pause of 2.5 s, then the connection drops
    kCorrupt,      // the first byte sent is wrong
  } kind = kServe;
  std::size_t value = 0;
};

class ReleaseServer {
 public:
  ReleaseServer() {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }

  // Serves the bytes at the path; answers its address.
  std::string put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    const std::string etag = "\"" + std::to_string(++puts_) + "-" + std::to_string(bytes.size()) + "\"";
    files_[path] = {std::make_shared<const std::string>(std::move(bytes)), etag};
    return server_.url(path);
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  // The next requests of the path meet these faults, one each; with
  // `repeat_last`, the last one is met by every request after them.
  void script(const std::string& path, std::vector<Fault> faults, bool repeat_last = false) {
    std::lock_guard lock(mutex_);
    scripts_[path] = {std::deque<Fault>(faults.begin(), faults.end()), repeat_last};
  }
  void fail_next(const std::string& path, int status, int times) {
    script(path, std::vector<Fault>(static_cast<std::size_t>(times), Fault{Fault::kStatus, std::size_t(status)}));
  }
  // Every body is sent in pieces of 64 KiB with this pause before each.
  void throttle(std::chrono::microseconds pause) {
    std::lock_guard lock(mutex_);
    pause_ = pause;
  }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(ranges_[path].size());
  }
  int total_requests() {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, ranges] : ranges_) total += static_cast<int>(ranges.size());
    return total;
  }
  // The Range header of each request of the path, empty when it had none.
  std::vector<std::string> ranges(const std::string& path) {
    std::lock_guard lock(mutex_);
    return ranges_[path];
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int connections() const { return server_.connections(); }
  void on_connection(std::function<void()> hook) { server_.on_connection(std::move(hook)); }

 private:
  struct Script {
    std::deque<Fault> faults;
    bool repeat_last = false;
  };

  Fault next_fault(const std::string& path) {
    auto found = scripts_.find(path);
    if (found == scripts_.end() || found->second.faults.empty()) return {};
    Fault fault = found->second.faults.front();
    if (found->second.faults.size() > 1 || !found->second.repeat_last) found->second.faults.pop_front();
    return fault;
  }

  struct Served {
    std::shared_ptr<const std::string> bytes;  // shared with the answers under way
    std::string etag;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    Served served;
    std::chrono::microseconds pause{0};
    const std::string range = req.get_header_value("Range");
    {
      std::lock_guard lock(mutex_);
      ranges_[req.path].push_back(range);
      fault = next_fault(req.path);
      auto file = files_.find(req.path);
      if (file == files_.end()) {
        res.status = 404;
        return;
      }
      served = file->second;
      pause = pause_;
    }
    const std::string& content = *served.bytes;
    if (fault.kind == Fault::kStatus) {
      res.status = static_cast<int>(fault.value);
      res.set_content("no", "text/plain");
      return;
    }
    res.set_header("ETag", served.etag);
    if (fault.kind == Fault::kServe && range.empty() && req.get_header_value("If-None-Match") == served.etag) {
      res.status = 304;
      return;
    }
    std::size_t from = range.starts_with("bytes=") ? std::stoull(range.substr(6)) : 0;
    if (fault.kind == Fault::kIgnoreRange) from = 0;
    if (from > 0 && from >= content.size()) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
      return;
    }
    if (from > 0) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                          "/" + std::to_string(content.size()));
    }
    // The file's own bytes unless a fault changes them: a large manifest is
    // never copied for each answer.
    std::shared_ptr<const std::string> body = served.bytes;
    if (from > 0 || fault.kind == Fault::kCorrupt || fault.kind == Fault::kLong) {
      std::string changed = content.substr(from);
      if (fault.kind == Fault::kCorrupt && !changed.empty()) changed[0] ^= 1;
      if (fault.kind == Fault::kLong) changed += std::string(fault.value, 'L');
      body = std::make_shared<const std::string>(std::move(changed));
    }
    const bool torn = fault.kind == Fault::kCut || fault.kind == Fault::kShort || fault.kind == Fault::kStall;
    const std::size_t stop_at = torn ? std::min(body->size(), fault.value) : body->size();
    // One piece of at most 64 KiB from `offset` on, before `end`, after the throttle's pause.
    auto send_piece = [body, pause](std::size_t offset, std::size_t end, httplib::DataSink& sink) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      return sink.write(body->data() + offset, std::min<std::size_t>(64 * 1024, end - offset));
    };
    if (!torn && range.empty()) {
      // A whole file goes with its length, as a static file server sends it.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [send_piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return send_piece(offset, offset + length, sink);
                               });
      return;
    }
    res.set_chunked_content_provider(
        "application/octet-stream", [send_piece, stop_at, fault](std::size_t offset, httplib::DataSink& sink) {
          if (offset < stop_at) return send_piece(offset, stop_at, sink);
          if (fault.kind == Fault::kStall) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          if (fault.kind == Fault::kCut || fault.kind == Fault::kStall) return false;  // the connection drops
          sink.done();
          return true;
        });
  }

  std::mutex mutex_;
  std::map<std::string, Served> files_;
  std::uint64_t puts_ = 0;  // makes each put's entity tag its own
  std::map<std::string, Script> scripts_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::chrono::microseconds pause_{0};
  LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace zv::testing
