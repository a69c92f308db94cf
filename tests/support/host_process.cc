/*
 * Starts the host program with its output on a pipe, reads the bridge's port from the first line,
 * and from then on talks to it over HTTP. A successful start comes before invoke, watch and quit,
 * which all use that port. The process identifier sits in one atomic that end and quit empty by
 * exchange, so whichever comes first waits for the process and the other leaves it alone. Start,
 * end and wait_for_exit have one form per system; the HTTP calls are common to both.
 */
#include "support/host_process.h"

#include <httplib.h>

#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include "platform/win/wide.h"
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
  // A length equal to the buffer's size means the path was cut short.
  if (own_length == 0 || own_length == MAX_PATH) return false;
  const std::filesystem::path program = std::filesystem::path(own).parent_path() / ZV_HEADLESS_HOST_NAME;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  // Both ends were created inheritable; the host is to get only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  HANDLE errors = log_.empty() ? null_device
                               : CreateFileW(log_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = errors;
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  std::wstring block;  // NAME=value entries, each ended by a NUL, and one NUL more
  for (const std::string& entry : environment_) block += platform::wide(entry) + L'\0';
  block += L'\0';
  PROCESS_INFORMATION info{};
  const bool started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment_.empty() ? nullptr : block.data(),
                     nullptr, &startup, &info);
  // The host now has its own copy. Were this one left open, the pipe would not break when the host
  // ends, and the loop below would wait out the whole limit.
  CloseHandle(write_end);
  if (errors != null_device && errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(info.hThread);
  // Stored before the wait for the port, so a host that never names its bridge can still be ended
  // by end() or the destructor.
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);

  std::string output;
  const auto deadline = Clock::now() + limit;
  while (port_ == 0 && Clock::now() < deadline) {
    DWORD waiting = 0;
    // ReadFile would block on an empty pipe and overrun the deadline, so the loop looks first and
    // sleeps when nothing is there.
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
  // The exchange hands the process to one caller only; a second call, or one after quit, gets -1
  // and returns.
  const std::intptr_t taken = process_.exchange(-1);
  if (taken == -1) return;
  HANDLE process = reinterpret_cast<HANDLE>(taken);
  TerminateProcess(process, 1);
  // TerminateProcess returns before the process is gone, hence the wait, at most ten seconds.
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

int HostProcess::wait_for_exit(std::intptr_t taken) {
  HANDLE process = reinterpret_cast<HANDLE>(taken);
  DWORD code = 1;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) code = 1;
  CloseHandle(process);
  return static_cast<int>(code);
}

#else

bool HostProcess::start(std::chrono::seconds limit) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (log_.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  char* argv[] = {const_cast<char*>(ZV_HEADLESS_HOST_PATH), nullptr};
  std::vector<char*> own_environment;
  for (std::string& entry : environment_) own_environment.push_back(entry.data());
  own_environment.push_back(nullptr);
  // An empty list means the tests' own environment, not an empty one.
  char** envp = environment_.empty() ? environ : own_environment.data();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, ZV_HEADLESS_HOST_PATH, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn returns the error number itself, so anything but 0 is a failure.
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  process_ = pid;
  std::string output;
  const auto deadline = Clock::now() + limit;
  while (port_ == 0 && Clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is checked again even when the host stays
    // silent.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // Zero is the end of the output: the host has closed it or ended. It can be seen only because
    // the parent's write end was closed above.
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    port_ = bridge_port(output);
  }
  ::close(out[0]);
  return port_ != 0;
}

void HostProcess::end() {
  const std::intptr_t taken = process_.exchange(-1);
  if (taken == -1) return;
  const pid_t pid = static_cast<pid_t>(taken);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

int HostProcess::wait_for_exit(std::intptr_t taken) {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(taken), &status, 0) != static_cast<pid_t>(taken)) return -1;
  // A process ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137,
  // so quit cannot take it for a clean exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

std::pair<bool, std::string> HostProcess::invoke(const std::string& command, const std::string& arguments,
                                                 std::chrono::seconds limit) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(limit);
  httplib::Result answer = client.Post("/invoke/" + command, arguments, "application/json");
  if (!answer) return {false, "no answer"};
  // Any status but 200 counts as the command's failure, and the body is then its error.
  return {answer->status == 200, answer->body};
}

void HostProcess::watch(const std::function<bool(const std::string& name, const json::Document& payload)>& on_event,
                        std::promise<void>& subscribed) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(120));
  std::string frames;
  bool told = false;
  // Called when the response begins and again after the stream ends, so a caller waiting on the
  // promise wakes even if the connection fails. The flag is needed because setting a promise twice
  // throws.
  auto tell = [&] {
    if (!told) subscribed.set_value();
    told = true;
  };
  client.Get(
      "/events",
      [&](const httplib::Response&) {
        tell();
        return true;
      },
      [&](const char* data, std::size_t size) {
        frames.append(data, size);
        // A chunk may carry part of a frame or several, so whole frames, each ended by a blank
        // line, are cut from the front and the rest waits for more data.
        for (std::size_t end; (end = frames.find("\n\n")) != std::string::npos;) {
          const std::string frame = frames.substr(0, end);
          frames.erase(0, end + 2);
          const std::size_t data_at = frame.find("\ndata: ");
          if (!frame.starts_with("event: ") || data_at == std::string::npos) continue;
          const json::Document payload = json::Document::parse(frame.substr(data_at + 7), nullptr, false);
          // In "event: vote\ndata: {}" the name starts at 7 and data_at is 11, so the name takes 4
          // characters and the payload starts at 18. Answering false here makes the client drop
          // the stream.
          if (!on_event(frame.substr(7, data_at - 7), payload)) return false;
        }
        return true;
      });
  tell();
}

bool HostProcess::quit() {
  httplib::Client client("127.0.0.1", port_);
  // Without an answer the process stays in process_, so end() can still kill it.
  if (!client.Post("/tray/quit")) return false;
  const std::intptr_t taken = process_.exchange(-1);
  return taken != -1 && wait_for_exit(taken) == 0;
}

}  // namespace zv::testing
