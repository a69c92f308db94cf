// Processes as a test sets them, with the tool's failures it can stage and a
// record of every question and request.
#pragma once

#include <functional>
#include <map>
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
  // The program path of a running image (keyed by its name as listed).
  std::map<std::string, std::string> executable_paths;
  // Whether a request ends the processes of its image; unset, every one does.
  std::function<bool(const EndCall&)> ends;

  ProcessListing list_image(std::string_view image_name) override;
  // Records the call and, as `ends` decides, removes the processes of that image.
  void end_image(std::string_view image_name, bool force) override;
  std::optional<std::string> executable_path(std::string_view image_name) override;

  std::vector<EndCall> end_calls() const;
  // The image names asked for, in order.
  std::vector<std::string> listed() const;
  // Starts or ends a process while another thread may ask.
  void set_running(std::vector<std::string> images);

 private:
  mutable std::mutex mutex_;
  std::vector<EndCall> end_calls_;
  std::vector<std::string> listed_;
};

}  // namespace zv::platform
