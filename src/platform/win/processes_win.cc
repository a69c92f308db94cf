// Processes through the system's own tools: `tasklist` lists an image name,
// `taskkill` ends it. Both are started by their full path in the system
// folder, never through the search path, and without a console window.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/child_run.h"
#include "platform/facility.h"
#include "platform/processes.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

struct ToolRun {
  bool started = false;
  DWORD exit_code = 0;
  std::string output;
};

// Long enough for a loaded machine; a tool that hangs (a start that never
// gets going has been seen under Wine) is ended instead of holding its caller,
// the relay thread or the configuration guard, for ever.
constexpr std::chrono::seconds kToolTimeLimit{20};

std::filesystem::path system_tool(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / name;
}

// Through the child runner: the tool's output is read while it runs, it
// inherits no handle but its standard ones (an inherited pipe of another
// thread's child would keep that child's reader waiting), and it has a limit.
ToolRun run_tool(const wchar_t* name, std::vector<std::string> arguments) {
  ToolRun run;
  std::filesystem::path program = system_tool(name);
  if (program.empty()) return run;
  const ChildRunResult result =
      system_facility<ChildRunner>().run({std::move(program), std::move(arguments), {}, kToolTimeLimit});
  run.started = result.ended == ChildRunResult::Ended::exited;
  run.exit_code = static_cast<DWORD>(result.exit_code);
  run.output = result.output;
  return run;
}

class ToolProcesses final : public Processes {
 public:
  ProcessListing list_image(std::string_view image_name) override {
    ToolRun run = run_tool(L"tasklist.exe", {"/FI", "IMAGENAME eq " + std::string(image_name), "/NH", "/FO", "CSV"});
    if (!run.started) return {ProcessListing::Outcome::unavailable, {}};
    if (run.exit_code != 0) return {ProcessListing::Outcome::tool_failed, std::move(run.output)};
    return {ProcessListing::Outcome::listed, std::move(run.output)};
  }

  // The first process of the listing (`"image","pid",…`), through its handle.
  std::optional<std::string> executable_path(std::string_view image_name) override {
    ProcessListing listing = list_image(image_name);
    if (listing.outcome != ProcessListing::Outcome::listed) return std::nullopt;
    const std::size_t open = listing.output.find("\",\"");
    if (open == std::string::npos) return std::nullopt;
    const DWORD pid = std::strtoul(listing.output.c_str() + open + 3, nullptr, 10);
    if (pid == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok) return std::nullopt;
    return narrow(std::wstring_view(path, size));
  }

  void end_image(std::string_view image_name, bool force) override {
    std::vector<std::string> arguments = {"/IM", std::string(image_name)};
    if (force) arguments.emplace_back("/F");
    run_tool(L"taskkill.exe", std::move(arguments));
  }
};

}  // namespace

template <>
Processes& system_facility<Processes>() {
  static ToolProcesses processes;
  return processes;
}

}  // namespace zv::platform
