#include "platform/fake/processes_fake.h"

#include <algorithm>

#include "base/ascii.h"

namespace zv::platform {
ProcessListing FakeProcesses::list_image(std::string_view image_name) {
  std::lock_guard lock(mutex_);
  ProcessListing listing{outcome, {}};
  if (outcome == ProcessListing::Outcome::unavailable) return listing;
  for (const std::string& image : running) {
    if (equals_ignoring_ascii_case(image, image_name)) listing.output += "\"" + image + "\",\"1000\"\r\n";
  }
  return listing;
}

void FakeProcesses::end_image(std::string_view image_name, bool force) {
  std::lock_guard lock(mutex_);
  end_calls_.push_back({std::string(image_name), force});
  std::erase_if(running, [&](const std::string& image) { return equals_ignoring_ascii_case(image, image_name); });
}

std::vector<FakeProcesses::EndCall> FakeProcesses::end_calls() const {
  std::lock_guard lock(mutex_);
  return end_calls_;
}

}  // namespace zv::platform
