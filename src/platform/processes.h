// The system's running processes: which run under an image name, where their
// program lies, and ending them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The answer of the system's process tool for one image name.
struct ProcessListing {
  enum class Outcome {
    listed,       // the tool ran and succeeded
    tool_failed,  // the tool ran but reported a failure
    unavailable,  // the tool could not be started
  };
  Outcome outcome = Outcome::unavailable;
  // The tool's output: the processes it found, one per line, by image name.
  // Not checked for valid UTF-8.
  std::string output;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // The processes whose image name equals `image_name`, letter case ignored.
  virtual ProcessListing list_image(std::string_view image_name) = 0;
  // Asks every process of that image name to end (at once with `force`).
  // Reports nothing.
  virtual void end_image(std::string_view image_name, bool force) = 0;
  // The full path of the program of one running process of that image name,
  // or none when none runs or its path cannot be learnt. Any tool this needs
  // is started by its full system path, never looked up through PATH.
  virtual std::optional<std::string> executable_path(std::string_view image_name) = 0;
};

}  // namespace zv::platform
