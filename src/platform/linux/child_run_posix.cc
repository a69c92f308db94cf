// Child runs with posix_spawn: standard output through a pipe read with
// poll() while the child runs, SIGKILL at the time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/child_run.h"
#include "platform/facility.h"

extern char** environ;

namespace zv::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code last_error() { return {errno, std::system_category()}; }

// Owns one descriptor, with -1 for none. A reset before the end of the scope closes it early, and
// the destructor then finds nothing left to close.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The launcher's environment with the request's variables set over it.
std::vector<std::string> child_environment(const ChildRunRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // The `=` must follow the name directly: a request for PATH drops `PATH=/bin` but keeps
    // `PATH_X=1`. The size test comes first so that the index stays inside the text.
    const bool replaced = std::any_of(request.env.begin(), request.env.end(), [&](const auto& variable) {
      return text.size() > variable.first.size() && text.starts_with(variable.first) &&
             text[variable.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : request.env) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged until the spawn. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads what is there; answers false at the end of the output.
bool read_available(int fd, ChildRunResult& result, std::size_t max_output) {
  char buffer[16384];
  // The descriptor must be non-blocking: the loop drains the pipe until a read would block (true,
  // more may come) or meets the end or another error (false).
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // Bytes past the limit are read and dropped, so a talkative child never stalls on a full
      // pipe. With a limit of 10 and 8 bytes held, a read of 5 appends 2 and later reads append
      // none.
      const std::size_t room = max_output - std::min(max_output, result.output.size());
      result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A run makes the pipe, spawns the child, then alternates between reading output and asking
// whether the child has ended. A failed pipe or spawn returns early with `error` set.
class PosixChildRunner final : public ChildRunner {
 public:
  ChildRunResult run(const ChildRunRequest& request) override {
    ChildRunResult result;
    int ends[2];
    // Close-on-exec keeps both ends out of other programs the launcher starts meanwhile; the
    // duplicate made as the child's standard output does not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      result.error = last_error();
      return result;
    }
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // The launcher's other descriptors (its instance lock, sockets) stay its own.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<std::string> argv_texts{request.program.string()};
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_texts = child_environment(request);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so last_error() would not do
    // here.
    if (int failed = ::posix_spawn(&pid, argv_texts[0].c_str(), actions.get(), nullptr, argv.data(), envp.data())) {
      result.error = {failed, std::system_category()};
      return result;
    }
    // While the launcher holds its own write end, the pipe never reports its end, even after the
    // child has gone.
    write_end.reset();

    Clock::time_point deadline = Clock::now() + request.time_limit;
    bool output_open = true;
    std::optional<int> status;
    // Both conditions matter: a child may close its output and run on, or exit while another
    // process still holds the pipe.
    while (output_open || !status) {
      // The cast drops fractions, so less than one millisecond left counts as time up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      if (output_open) {
        pollfd watch{read_end.get(), POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        output_open = read_available(read_end.get(), result, request.max_output);
      } else {
        // With the output at its end there is nothing to poll, so short sleeps space out the
        // checks for the child's exit.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10)));
      }
      if (!status) {
        int raw = 0;
        // WNOHANG returns 0 at once while the child still runs, which leaves `status` empty for
        // the next round.
        const pid_t ended = ::waitpid(pid, &raw, WNOHANG);
        if (ended == pid) status = raw;
        if (ended < 0 && errno != EINTR) status = 0;
        // What the child left behind (a grandchild holding the pipe) gets a moment, not the whole limit.
        if (status) deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      }
    }
    // Only a child not yet reaped counts as timed out. One that exited while its pipe stayed open
    // is reported as exited, with the output read so far.
    if (!status) {
      ::kill(pid, SIGKILL);
      int raw = 0;
      // The killed child must still be waited for, or it stays a zombie; a signal that interrupts
      // the wait only repeats it.
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      result.ended = ChildRunResult::Ended::timed_out;
      return result;
    }
    result.ended = ChildRunResult::Ended::exited;
    // A normal exit with 3 gives 3; a death by signal 9 gives 128 + 9 = 137, as shells report it.
    result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return result;
  }
};

}  // namespace

template <>
ChildRunner& system_facility<ChildRunner>() {
  static PosixChildRunner runner;
  return runner;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  // On Linux this link leads to the running program's file, whatever argv[0] says; the error code
  // form reports failure without throwing.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return program;
}

void write_output_line(std::string_view line) {
  // A reader that went away must not end the process.
  static std::once_flag ignore_broken_pipe;
  std::call_once(ignore_broken_pipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Standard output to a pipe is normally block-buffered, so without the flush a reader could wait
  // long for the line.
  std::fflush(stdout);
}

}  // namespace zv::platform
