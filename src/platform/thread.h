// Threads whose stack size the caller chooses.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace zv::platform {

// Runs the job on a new thread with a stack of `stack_bytes` and waits for it
// to end. Fails with the system's error when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

}  // namespace zv::platform
