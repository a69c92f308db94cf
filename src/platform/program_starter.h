// Starting another program on its own: the store clients, and the game. The
// program is not waited for, gets no console window and outlives the launcher.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zv::platform {

struct ProgramStart {
  // The program's full path; it is never looked up through PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Empty: the launcher's own.
  std::filesystem::path working_dir;

  bool operator==(const ProgramStart&) const = default;
};

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Answers once the program has been started, or why it could not be.
  virtual std::error_code start_detached(const ProgramStart& start) = 0;
};

}  // namespace zv::platform
