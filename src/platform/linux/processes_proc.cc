// Processes from /proc. A process's image name is the file name of its
// executable, or of its first argument (a Windows program under Wine runs as
// the loader, with the program's path there).
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "platform/facility.h"
#include "platform/processes.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// Cuts at either kind of slash, since a Windows program's path may come as C:\Games\a.exe, which
// gives a.exe.
std::string_view base_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Where the process's program may lie: its executable, then its first argument.
std::vector<std::string> program_paths(const fs::path& process) {
  std::vector<std::string> paths;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(process / "exe", ec);
  // The link may be unreadable, as for another user's process; the first argument is still tried.
  if (!ec) paths.push_back(exe.string());
  std::ifstream cmdline(process / "cmdline", std::ios::binary);
  std::string first_argument;
  // The arguments in cmdline are separated by zero bytes, so reading up to the first one gives the
  // first argument. It is empty for kernel threads.
  if (cmdline && std::getline(cmdline, first_argument, '\0') && !first_argument.empty()) {
    paths.push_back(std::move(first_argument));
  }
  return paths;
}

// Folders of processes in /proc have names made of digits; entries such as "self" or "meminfo"
// give nullopt.
std::optional<pid_t> process_id(const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(name));
}

struct Match {
  pid_t pid;
  std::string image;
  std::string path;  // the program's path that named the image
};

// Returns nullopt if /proc cannot be opened, and an empty list if no process matches; the callers
// tell the two apart.
std::optional<std::vector<Match>> find_processes(std::string_view image_name) {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<Match> matches;
  // An error midway ends the walk and keeps the matches found so far. A process that ends
  // meanwhile yields no paths and is passed over.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::optional<pid_t> pid = process_id(it->path().filename().string());
    if (!pid) continue;
    for (const std::string& path : program_paths(it->path())) {
      const std::string_view image = base_name(path);
      if (equals_ignoring_ascii_case(image, image_name)) {
        matches.push_back({*pid, std::string(image), path});
        // One match for each process, even if both its executable and its first argument fit, so
        // it is not listed or signalled twice.
        break;
      }
    }
  }
  return matches;
}

class ProcProcesses final : public Processes {
 public:
  ProcessListing list_image(std::string_view image_name) override {
    auto matches = find_processes(image_name);
    if (!matches) return {ProcessListing::Outcome::unavailable, {}};
    ProcessListing listing{ProcessListing::Outcome::listed, {}};
    // One line for each process, such as "a.exe,4321", with the name spelled as the process has
    // it, not as the caller asked.
    for (const Match& match : *matches) listing.output += match.image + "," + std::to_string(match.pid) + "\n";
    return listing;
  }

  void end_image(std::string_view image_name, bool force) override {
    auto matches = find_processes(image_name);
    if (!matches) return;
    // SIGTERM lets a program clean up or ignore the request; SIGKILL cannot be caught. The result
    // of kill is dropped, so callers must list again to learn whether the processes ended.
    for (const Match& match : *matches) ::kill(match.pid, force ? SIGKILL : SIGTERM);
  }

  std::optional<std::string> executable_path(std::string_view image_name) override {
    auto matches = find_processes(image_name);
    if (!matches || matches->empty()) return std::nullopt;
    // With several matches, the first in the order of /proc is taken. The path may be the first
    // argument as given, so it can be relative or in Windows form.
    return matches->front().path;
  }
};

}  // namespace

template <>
Processes& system_facility<Processes>() {
  static ProcProcesses processes;
  return processes;
}

}  // namespace zv::platform
