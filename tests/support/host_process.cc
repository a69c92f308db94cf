#include "support/host_process.h"

#include <httplib.h>

#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zv::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kBridgeLine = "bridge http://127.0.0.1:";

// The port of a complete "bridge …" line, or 0 while none has come.
int bridge_port(const std::string& output) {
  const std::size_t end = output.find('\n');
  if (end == std::string::npos || !output.starts_with(kBridgeLine)) return 0;
  return std::atoi(output.substr(kBridgeLine.size(), end - kBridgeLine.size()).c_str());
}

}  // namespace

#ifdef _WIN32

bool HostProcess::start(std::chrono::seconds limit) {
  // The host program lies beside the test program.
  wchar_t own[MAX_PATH];
  const DWORD own_length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (own_length == 0 || own_length == MAX_PATH) return false;
  const std::filesystem::path program = std::filesystem::path(own).parent_path() / ZV_HEADLESS_HOST_NAME;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &info);
  CloseHandle(write_end);
  CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);

  std::string output;
  const auto deadline = Clock::now() + limit;
  while (port_ == 0 && Clock::now() < deadline) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) break;  // the host ended
    if (waiting == 0) {
      Sleep(20);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    output.append(buffer, got);
    port_ = bridge_port(output);
  }
  CloseHandle(read_end);
  return port_ != 0;
}

void HostProcess::end() {
  if (process_ == -1) return;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  process_ = -1;
}

#else

bool HostProcess::start(std::chrono::seconds limit) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(ZV_HEADLESS_HOST_PATH), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, ZV_HEADLESS_HOST_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  process_ = pid;
  std::string output;
  const auto deadline = Clock::now() + limit;
  while (port_ == 0 && Clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    port_ = bridge_port(output);
  }
  ::close(out[0]);
  return port_ != 0;
}

void HostProcess::end() {
  if (process_ == -1) return;
  const pid_t pid = static_cast<pid_t>(process_);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  process_ = -1;
}

#endif

std::pair<bool, std::string> HostProcess::invoke(const std::string& command, const std::string& arguments) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Result answer = client.Post("/invoke/" + command, arguments, "application/json");
  if (!answer) return {false, "no answer"};
  return {answer->status == 200, answer->body};
}

}  // namespace zv::testing
