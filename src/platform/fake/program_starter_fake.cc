/*
 * Records each start under the mutex, then runs the hook with the lock released, so the hook may
 * call starts().
 */
#include "platform/fake/program_starter_fake.h"

namespace zv::platform {

std::error_code RecordingProgramStarter::start_detached(const ProgramStart& start) {
  {
    std::lock_guard lock(mutex_);
    starts_.push_back(start);
  }
  if (on_start) on_start(start);
  return failure;
}

std::vector<ProgramStart> RecordingProgramStarter::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace zv::platform
