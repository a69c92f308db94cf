// The program starter of the tests: records every start instead of making it.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/program_starter.h"

namespace zv::platform {

class RecordingProgramStarter final : public ProgramStarter {
 public:
  // Answers every start with this error when set.
  std::error_code failure;
  // Runs for each recorded start (a test's stand-in for what the program does).
  std::function<void(const ProgramStart&)> on_start;

  std::error_code start_detached(const ProgramStart& start) override;
  std::vector<ProgramStart> starts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProgramStart> starts_;
};

}  // namespace zv::platform
