// The pauses of periodic tasks on the task runtime, replaceable in tests so
// that hours between passes go by at once.
#pragma once

#include <chrono>

#include "shell/task_runtime.h"

namespace zv {

class TaskClock {
 public:
  virtual ~TaskClock() = default;
  // Resumes the awaiting task after the delay; no thread is held meanwhile.
  virtual Task<void> sleep(std::chrono::steady_clock::duration delay) = 0;
};

// The runtime's own timers.
TaskClock& steady_task_clock();

}  // namespace zv
