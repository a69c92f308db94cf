// Processes as a test sets them, with the tool's failures it can stage.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace zv::platform {

class FakeProcesses final : public Processes {
 public:
  struct EndCall {
    std::string image;
    bool force;
  };

  // Image names of the running processes, as the tool would print them.
  std::vector<std::string> running;
  ProcessListing::Outcome outcome = ProcessListing::Outcome::listed;

  ProcessListing list_image(std::string_view image_name) override;
  // Records the call and removes the processes of that image.
  void end_image(std::string_view image_name, bool force) override;
  std::vector<EndCall> end_calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<EndCall> end_calls_;
};

}  // namespace zv::platform
