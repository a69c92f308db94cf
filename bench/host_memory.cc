// Peak resident memory of the launcher's own process with its window shown and
// the page loaded (the web view's content and network processes are counted
// apart). Starts the built program in a temporary home; needs a display
// (xvfb-run -a bench_host_memory on a machine without one).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A field of /proc/<pid>/status in KiB, or -1.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::puts("host_memory: no display; run it as `xvfb-run -a bench_host_memory`");
    return 0;
  }
  std::string home_template = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  if (mkdtemp(home_template.data()) == nullptr) return 1;
  fs::path home = home_template;
  fs::create_directories(home / "run");
  fs::create_directories(home / ".cache");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);

  std::string program = ZV_LAUNCHER_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::printf("host_memory: cannot start %s\n", program.c_str());
    return 1;
  }
  // The window shows at once; the page is loaded and drawn well within this.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  if (waitpid(pid, nullptr, WNOHANG) != 0) {
    std::puts("host_memory: the launcher ended before its page loaded");
    return 1;
  }
  std::printf("launcher process: peak resident %ld KiB, resident now %ld KiB (anonymous %ld KiB, mapped files %ld KiB)\n",
              status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS"), status_kib(pid, "RssAnon"),
              status_kib(pid, "RssFile"));
  for (pid_t child : children(pid)) {
    std::printf("  child %s: peak resident %ld KiB\n", name_of(child).c_str(), status_kib(child, "VmHWM"));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);
  return 0;
}
