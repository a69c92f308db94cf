// The headless host's command bridge over loopback HTTP, so scripts and a
// real browser drive the real back end:
//
//   POST /invoke/<command>   body: the JSON object of arguments (raw bytes when
//                            sent as application/octet-stream); answers 200 with
//                            the result as JSON, or 422 with the error string;
//                            503 once the launcher has ended
//   GET  /events             server-sent events: "event: <name>", "data: <json>"
//   GET  /operations         the recorded shell calls, a JSON array of strings
//   POST /tray/<item id>     chooses a tray menu item
//   POST /tray-click         a left click (button released) on the tray icon
//   POST /close              the window's close button
//   GET  /<path>             the page's files, when a folder was given
// A request carrying an Origin other than the bridge's own is refused (403).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "host/headless_host.h"

namespace httplib {
class Server;
}

namespace zv::testing {

class Bridge {
 public:
  // Listens on 127.0.0.1; port 0 picks a free one.
  Bridge(HeadlessHost& host, int port, std::optional<std::filesystem::path> page = std::nullopt);
  ~Bridge();

  // The port listened on, or nothing when listening failed.
  std::optional<int> port() const { return port_; }

 private:
  void serve_events();

  HeadlessHost& host_;
  std::unique_ptr<httplib::Server> server_;
  std::optional<int> port_;
  std::thread thread_;
  std::atomic<bool> listening_ended_ = false;
};

}  // namespace zv::testing
