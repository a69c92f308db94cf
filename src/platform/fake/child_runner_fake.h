// Child runs as a test scripts them: every request is recorded and answered
// with the staged result.
#pragma once

#include <mutex>
#include <vector>

#include "platform/child_run.h"

namespace zv::platform {

class FakeChildRunner final : public ChildRunner {
 public:
  ChildRunResult result{ChildRunResult::Ended::exited, "", {}, 0};

  ChildRunResult run(const ChildRunRequest& request) override;
  std::vector<ChildRunRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ChildRunRequest> requests_;
};

}  // namespace zv::platform
