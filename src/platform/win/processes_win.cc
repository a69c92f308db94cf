// Processes through the system's own tools: `tasklist` lists an image name,
// `taskkill` ends it. Both are started by their full path in the system
// folder, never through the search path, and without a console window.
#include <cstdlib>
#include <iterator>
#include <vector>

#include "platform/facility.h"
#include "platform/processes.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

struct ToolRun {
  bool started = false;
  DWORD exit_code = 0;
  std::string output;  // standard output and standard error
};

std::wstring system_tool(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\" + name;
}

ToolRun run_tool(const wchar_t* name, const std::vector<std::wstring>& arguments) {
  ToolRun run;
  const std::wstring program = system_tool(name);
  if (program.empty()) return run;
  std::wstring command_line = quoted_argument(program);
  for (const std::wstring& argument : arguments) command_line += L" " + quoted_argument(argument);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  run.started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  if (run.started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

class ToolProcesses final : public Processes {
 public:
  ProcessListing list_image(std::string_view image_name) override {
    ToolRun run = run_tool(L"tasklist.exe",
                           {L"/FI", L"IMAGENAME eq " + wide(image_name), L"/NH", L"/FO", L"CSV"});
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
    std::vector<std::wstring> arguments = {L"/IM", wide(image_name)};
    if (force) arguments.emplace_back(L"/F");
    run_tool(L"taskkill.exe", arguments);
  }
};

}  // namespace

template <>
Processes& system_facility<Processes>() {
  static ToolProcesses processes;
  return processes;
}

}  // namespace zv::platform
