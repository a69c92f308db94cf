// Child runs with CreateProcessW: standard output through an anonymous pipe
// drained while the child runs, the null device for its input and errors, no
// console window, and only those three handles inherited. TerminateProcess at
// the time limit.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/child_run.h"
#include "platform/facility.h"
#include "platform/win/wide.h"
// wide.h brings windows.h, which shellapi.h needs first.
#include <shellapi.h>

namespace zv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one handle and closes it at scope end, so the early returns in run() leak nothing.
// CreateFileW reports failure as INVALID_HANDLE_VALUE; the constructor turns that into null, so
// one null test covers both forms.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  // For calls that write a new handle in place. Use it on an empty Handle: a handle already held
  // would be overwritten without being closed.
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

std::wstring command_line(const ChildRunRequest& request) {
  std::wstring line = quoted_argument(request.program.wstring());
  for (const std::string& arg : request.args) line += L' ' + quoted_argument(wide(arg));
  return line;
}

// The launcher's environment with the request's variables set over it
// (names compared ignoring case, as the system does).
std::wstring environment_block(const ChildRunRequest& request) {
  std::vector<std::pair<std::wstring, std::wstring>> overrides;
  for (const auto& [name, value] : request.env) overrides.emplace_back(wide(name), wide(value));
  std::wstring block;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    // The block is a run of zero-terminated strings ended by an empty one, so a step of length
    // plus one lands on the next entry.
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // The name must be followed directly by the equals sign: an override of PATH replaces
      // "Path=C:\bin" but not "PATHEXT=.EXE", whose fifth character is E.
      const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& variable) {
        return text.size() > variable.first.size() && text[variable.first.size()] == L'=' &&
               ::CompareStringOrdinal(text.data(), static_cast<int>(variable.first.size()), variable.first.data(),
                                      static_cast<int>(variable.first.size()), TRUE) == CSTR_EQUAL;
      });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(own);
  }
  // Overrides are added whether or not they replaced an entry, so variables new to the launcher's
  // environment get in too.
  for (const auto& [name, value] : overrides) block.append(name + L"=" + value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Reads what the pipe holds; answers false once it is closed.
bool drain(HANDLE pipe, ChildRunResult& result, std::size_t max_output) {
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, which would stop run() from
    // watching its time limit. The peek fails once the pipe is empty and its write ends are
    // closed.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[16384];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
    // Output past the limit is still read but dropped, so the child does not stall on a full pipe.
    // With a limit of 100 and 90 bytes held, a read of 16 appends 10. The inner min keeps the
    // unsigned subtraction from wrapping.
    const std::size_t room = max_output - std::min(max_output, result.output.size());
    result.output.append(buffer, std::min<std::size_t>(room, got));
  }
}

class WindowsChildRunner final : public ChildRunner {
 public:
  ChildRunResult run(const ChildRunRequest& request) override {
    ChildRunResult result;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inheritable, 0) ||
        !::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
      result.error = last_system_error();
      return result;
    }
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
    Handle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!null_in.get() || !null_err.get()) {
      result.error = last_system_error();
      return result;
    }

    // The attribute list keeps a pointer to this array, so it has to live until the list is
    // deleted.
    HANDLE inherited[] = {null_in.get(), write_end.get(), null_err.get()};
    // The first call is expected to fail; it reports how many bytes the list needs.
    SIZE_T attributes_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<char> attributes_storage(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
      result.error = last_system_error();
      return result;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_err.get();
    startup.lpAttributeList = attributes;

    // CreateProcessW may write into the command line, so it gets a mutable string of its own.
    std::wstring line = command_line(request);
    std::wstring env = environment_block(request);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(
        request.program.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(), nullptr,
        &startup.StartupInfo, &process);
    // The error is taken before the attribute list is deleted, since that call could change the
    // last error.
    if (!started) result.error = last_system_error();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) return result;
    Handle child(process.hProcess);
    Handle thread(process.hThread);
    // The parent's copy of the write end has to go: while it is open the pipe never counts as
    // closed, and the loop below would run to its deadline even after the child is done.
    write_end.reset();
    null_in.reset();
    null_err.reset();

    Clock::time_point deadline = Clock::now() + request.time_limit;
    bool output_open = true;
    bool exited = false;
    // Ends when the child has exited and the pipe is closed, or when the deadline passes. The
    // child can exit with output still in the pipe, so its exit alone is not enough.
    while (output_open || !exited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      if (output_open) output_open = drain(read_end.get(), result, request.max_output);
      if (!exited) {
        // Short waits bring the loop back to drain the pipe: with 20 ms left it waits 20, with
        // 3000 ms left it waits 50.
        const DWORD wait = std::min<long long>(left.count(), 50);
        exited = ::WaitForSingleObject(child.get(), wait) == WAIT_OBJECT_0;
        // What the child left behind (a grandchild holding the pipe) gets a moment, not the whole limit.
        if (exited) deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      } else {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10)));
      }
    }
    // A deadline that passes after the child's exit is no timeout: the run then counts as exited,
    // with the output read so far.
    if (!exited) {
      ::TerminateProcess(child.get(), 1);
      ::WaitForSingleObject(child.get(), INFINITE);
      result.ended = ChildRunResult::Ended::timed_out;
      return result;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);
    result.ended = ChildRunResult::Ended::exited;
    // Codes above INT_MAX come out negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
    return result;
  }
};

}  // namespace

template <>
ChildRunner& system_facility<ChildRunner>() {
  static WindowsChildRunner runner;
  return runner;
}

std::vector<std::string> program_arguments(int, char**) {
  // The parameters are ignored in favour of the wide command line, which can hold characters that
  // the narrow argv loses. The program name comes first, as in argv; a failed split gives an empty
  // list.
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** units = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(units[i]));
    ::LocalFree(units);
  }
  return args;
}

std::optional<std::filesystem::path> own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A result that fills the buffer means the path was cut off, so the buffer doubles from 260
    // units: 520, 1040 and so on up to 33280, where the search gives up.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void write_output_line(std::string_view line) {
  // A GUI program has no console: the line goes straight to the handle its
  // parent gave it, unbuffered, or nowhere.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  // Line and newline go out in a single write; its result is ignored.
  std::string bytes(line);
  bytes.push_back('\n');
  DWORD written = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace zv::platform
