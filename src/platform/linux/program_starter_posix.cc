// A detached start: the child forks the program and ends at once, so the
// program is handed to the system and never left as a zombie of the launcher.
// A pipe closed on exec carries a failure of chdir or exec back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/facility.h"
#include "platform/program_starter.h"

namespace zv::platform {
namespace {

[[noreturn]] void report_and_exit(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

class PosixProgramStarter final : public ProgramStarter {
 public:
  std::error_code start_detached(const ProgramStart& start) override {
    // Everything the child needs is made before fork: it may only call
    // async-signal-safe functions.
    const std::string program = start.program.string();
    const std::string folder = start.working_dir.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : start.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {errno, std::generic_category()};
    const pid_t child = ::fork();
    if (child < 0) {
      const int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return {error, std::generic_category()};
    }
    if (child == 0) {
      ::close(report[0]);
      ::setsid();
      const pid_t program_pid = ::fork();
      if (program_pid < 0) report_and_exit(report[1], errno);
      if (program_pid > 0) ::_exit(0);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) report_and_exit(report[1], errno);
      ::execv(program.c_str(), argv.data());
      report_and_exit(report[1], errno);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return {error, std::generic_category()};
    return {};
  }
};

}  // namespace

template <>
ProgramStarter& system_facility<ProgramStarter>() {
  static PosixProgramStarter starter;
  return starter;
}

}  // namespace zv::platform
