// The headless host (tests/host/main.cc) as a process of its own, started
// from the build and driven over its loopback bridge; ended by force when the
// object goes. One form per system: POSIX spawn, or CreateProcessW.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace zv::testing {

class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess() { end(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host with the environment of the tests and waits for the line
  // naming its bridge; false when it does not come within the limit.
  bool start(std::chrono::seconds limit);
  int port() const { return port_; }
  // The command's answer: success and the JSON text of its result or error.
  std::pair<bool, std::string> invoke(const std::string& command, const std::string& arguments = "{}");
  // Ends the process by force and waits for it.
  void end();

 private:
  int port_ = 0;
  std::intptr_t process_ = -1;  // the pid, or the process handle on Windows
};

}  // namespace zv::testing
