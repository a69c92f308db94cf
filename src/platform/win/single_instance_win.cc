// The claim is a named mutex of the user's session; the running instance
// serves the named pipe of the same name, and a later start writes to it to be
// shown. The pipe is created with the claim, so a start that comes while the
// first is still preparing waits in the pipe until the first listens.
#include "platform/single_instance.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/win/wide.h"

namespace zv::platform {

struct InstanceClaim::State {
  HANDLE mutex = nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::wstring pipe_name;
  std::thread listener;
  std::atomic<bool> stopping = false;

  ~State() {
    if (listener.joinable()) {
      stopping = true;
      // Wakes the listener: a connection of our own, then it sees `stopping`.
      HANDLE self = CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
      listener.join();
    }
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    if (mutex) CloseHandle(mutex);
  }
};

namespace {

// Pipes are seen machine-wide: the session's id keeps users apart.
std::wstring pipe_name_of(std::string_view name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + wide(name) + L"-" + std::to_wstring(session);
}

HANDLE new_pipe_instance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
}

bool tell_running_instance(const std::wstring& pipe_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE pipe = CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      const bool told = WriteFile(pipe, "show\n", 5, &written, nullptr) && written == 5;
      CloseHandle(pipe);
      return told;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

Result<std::optional<InstanceClaim>> InstanceClaim::claim(std::string_view name) {
  auto state = std::make_unique<State>();
  state->pipe_name = pipe_name_of(name);
  const std::wstring mutex_name = L"Local\\" + wide(name);
  state->mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!state->mutex) return fail("cannot create the instance mutex: " + last_system_error().message());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (!tell_running_instance(state->pipe_name)) return fail("the running launcher does not answer");
    return std::optional<InstanceClaim>();
  }
  state->pipe = new_pipe_instance(state->pipe_name);
  if (state->pipe == INVALID_HANDLE_VALUE) {
    return fail("cannot serve the instance pipe: " + last_system_error().message());
  }
  return std::optional<InstanceClaim>(InstanceClaim(std::move(state)));
}

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

void InstanceClaim::listen(std::function<void()> on_later_start) {
  if (state_->pipe == INVALID_HANDLE_VALUE || state_->listener.joinable()) return;
  State* state = state_.get();
  state->listener = std::thread([state, on_later_start = std::move(on_later_start)] {
    for (;;) {
      HANDLE pipe = state->pipe;
      // A later start may have connected, written and gone before this call.
      const bool ok = ConnectNamedPipe(pipe, nullptr);
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      const bool gone = error == ERROR_NO_DATA;
      const bool connected = ok || gone || error == ERROR_PIPE_CONNECTED;
      char message[16];
      DWORD got = 0;
      const bool told = gone || (connected && ReadFile(pipe, message, sizeof message, &got, nullptr) && got > 0);
      DisconnectNamedPipe(pipe);
      if (state->stopping) return;
      if (told) on_later_start();
      if (!connected) return;
    }
  });
}

}  // namespace zv::platform
