// A display of its own with a window manager on it (Xvfb and Openbox), for
// the tests of what a manager does with the launcher's window: moves and
// resizes happen only where one runs, and the shared test display has none, so
// that other tests' windows never meet one. Both end with the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace zv::testing {

class ManagedDisplay {
 public:
  ManagedDisplay() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1920x1080x24"}, ready[0]);
    ::close(ready[1]);
    std::string number = read_line(ready[0], std::chrono::seconds(20));
    ::close(ready[0]);
    if (server_ == 0 || number.empty()) return;
    name_ = ":" + number;
    manager_ = spawn({"openbox", "--sm-disable"}, -1);
    if (manager_ != 0 && manager_running(std::chrono::seconds(20))) ready_ = true;
  }
  ~ManagedDisplay() {
    stop(manager_);
    stop(server_);
  }
  ManagedDisplay(const ManagedDisplay&) = delete;
  ManagedDisplay& operator=(const ManagedDisplay&) = delete;

  // The server answers and the manager has taken the screen.
  bool ready() const { return ready_; }
  // The display's name for DISPLAY (":N").
  const std::string& name() const { return name_; }

 private:
  // Starts the program with DISPLAY naming this display; `close_fd` is closed
  // in the child. 0 when it cannot start.
  pid_t spawn(std::vector<std::string> args, int close_fd) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) variables.emplace_back(*e);
    }
    if (!name_.empty()) variables.push_back("DISPLAY=" + name_);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The server writes its display's number and a newline once it accepts connections.
  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  // Whether a manager announced itself on the root window within `limit`.
  bool manager_running(std::chrono::milliseconds limit) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    for (const auto end = std::chrono::steady_clock::now() + limit; !found && std::chrono::steady_clock::now() < end;) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        found = items == 1;
        XFree(data);
      }
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    return found;
  }

  static void stop(pid_t pid) {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  std::string name_;
  pid_t server_ = 0;
  pid_t manager_ = 0;
  bool ready_ = false;
};

}  // namespace zv::testing
