// Child runs of the launcher's own program: running a child to its end, with
// its standard output read while it runs (a full pipe never stalls it) and a
// time limit that ends it by force; standard input and standard error are the
// null device, and on Windows the child gets no console window
// (CREATE_NO_WINDOW). Beside it, the three things the program needs for it:
// its command line, its own path, and writing its output lines as the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zv::platform {

struct ChildRunRequest {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own path; quoted by the platform's rules
  // Set over the launcher's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds time_limit{0};
  // Output beyond this is read and dropped.
  std::size_t max_output = 1 << 20;
};

struct ChildRunResult {
  enum class Ended {
    exited,       // ended by itself; `output` is all it wrote
    timed_out,    // still running at the time limit: ended by force
    not_started,  // `error` says why
  };
  Ended ended = Ended::not_started;
  std::string output;
  std::error_code error;
  int exit_code = -1;  // when it exited
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Blocks until the child has ended, or was ended at the limit.
  virtual ChildRunResult run(const ChildRunRequest& request) = 0;
};

// The program's command line as UTF-8 texts, its own path first: on Windows
// read from the system in UTF-16 (the C runtime's `argv` holds it in the ANSI
// code page, which cannot hold every name), elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// The path of the running program, or nothing when the system cannot tell.
std::optional<std::filesystem::path> own_executable_path();

// Writes one line ended by LF to standard output and flushes it. A line that
// cannot be written (no output, a closed pipe) is dropped without notice.
void write_output_line(std::string_view line);

}  // namespace zv::platform
