/*
 * Runs a job on a new thread with a stack of the requested size and blocks until it ends.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/thread.h"

namespace zv::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error instead of setting errno; a size below the system's
  // minimum fails here, and the job never runs.
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(job));
  pthread_t thread;
  if (err == 0) {
    err = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<std::function<void()>*>(arg))();
          return nullptr;
        },
        owned.get());
  }
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::strerror(err));
  // The thread holds a bare pointer to the job, so owned must outlive this join.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zv::platform
