// The headless host (tests/host/main.cc) as a process of its own, started
// from the build and driven over its loopback bridge; ended by force when the
// object goes. One form per system: POSIX spawn, or CreateProcessW.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace zv::testing {

class HostProcess {
 public:
  // With the environment of the tests; the host's errors go nowhere.
  HostProcess() = default;
  // With an environment of its own ("NAME=value" entries); the host's errors
  // are appended to `log`.
  HostProcess(std::vector<std::string> environment, std::filesystem::path log)
      : environment_(std::move(environment)), log_(std::move(log)) {}
  ~HostProcess() { end(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host and waits for the line naming its bridge; false when it
  // does not come within the limit, a guard against a host that never opens
  // it (a sanitizer build, restarted after a kill at load 85 on 8 cores, once
  // took more than 20 s).
  bool start(std::chrono::seconds limit = std::chrono::seconds(60));
  int port() const { return port_; }
  // The command's answer: success and the JSON text of its result or error.
  std::pair<bool, std::string> invoke(const std::string& command, const std::string& arguments = "{}",
                                      std::chrono::seconds limit = std::chrono::seconds(60));
  // Hands every event the host sends to `on_event` until it answers false or
  // the host ends; `subscribed` is set once the stream is open.
  void watch(const std::function<bool(const std::string& name, const json::Document& payload)>& on_event,
             std::promise<void>& subscribed);
  // Quits as the player does from the tray; whether the process ended with 0.
  bool quit();
  bool running() const { return process_ != -1; }
  // Ends the process by force and waits for it; safe from any thread, once
  // or many times.
  void end();

 private:
  // Waits for the process that `quit` asked to end; its exit code.
  int wait_for_exit(std::intptr_t process);

  std::vector<std::string> environment_;
  std::filesystem::path log_;
  int port_ = 0;
  std::atomic<std::intptr_t> process_{-1};  // the pid, or the process handle on Windows
};

}  // namespace zv::testing
