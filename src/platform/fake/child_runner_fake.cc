/*
 * Records each request under the mutex and answers with a copy of the staged result, starting no
 * process.
 */
#include "platform/fake/child_runner_fake.h"

namespace zv::platform {

ChildRunResult FakeChildRunner::run(const ChildRunRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return result;
}

std::vector<ChildRunRequest> FakeChildRunner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zv::platform
