// Starting a program on its own: no console window, no handles inherited,
// not waited for.
#include "platform/facility.h"
#include "platform/program_starter.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

class DetachedStarter final : public ProgramStarter {
 public:
  std::error_code start_detached(const ProgramStart& start) override {
    // The program's path opens the command line because the new process takes the first word as
    // its own name; the arguments follow from the second.
    std::wstring command_line = quoted_argument(start.program.wstring());
    for (const std::string& argument : start.arguments) command_line += L" " + quoted_argument(wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring folder = start.working_dir.wstring();
    // CreateProcessW may write into the command line, hence the mutable `data()`. An empty
    // `working_dir` becomes null, which starts the program in the caller's current folder.
    if (!CreateProcessW(start.program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &process)) {
      return last_system_error();
    }
    // Closing these handles does not end the program; keeping them would leak two for each start.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }
};

}  // namespace

template <>
ProgramStarter& system_facility<ProgramStarter>() {
  static DetachedStarter starter;
  return starter;
}

}  // namespace zv::platform
