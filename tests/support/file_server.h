// A loopback server of fixed files, counting the requests for each path; a
// path can be made to answer an error status a number of times first.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "support/loopback_server.h"

namespace zv::testing {

class FileServer {
 public:
  FileServer() {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_[req.path];
      if (auto failing = failures_.find(req.path); failing != failures_.end() && failing->second.second > 0) {
        --failing->second.second;
        res.status = failing->second.first;
        return;
      }
      auto file = files_.find(req.path);
      if (file == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(file->second, "application/octet-stream");
    });
  }

  // Serves the bytes at the path; answers its address.
  std::string put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
    return server_.url(path);
  }
  void fail_next(const std::string& path, int status, int times) {
    std::lock_guard lock(mutex_);
    failures_[path] = {status, times};
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::pair<int, int>> failures_;
  std::map<std::string, int> requests_;
  LoopbackServer server_;
};

}  // namespace zv::testing
