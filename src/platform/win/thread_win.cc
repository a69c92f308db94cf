/*
 * Runs a job to its end on a new thread whose reserved stack size the caller picks; the job stays
 * owned by the caller's frame, so the wait must come before the return.
 */
#include <memory>

#include "platform/thread.h"
#include "platform/win/wide.h"

namespace zv::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
  auto owned = std::make_unique<std::function<void()>>(std::move(job));
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](void* arg) -> DWORD {
        (*static_cast<std::function<void()>*>(arg))();
        return 0;
      },
      owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(last_system_error().message());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace zv::platform
