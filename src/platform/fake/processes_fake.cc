#include "platform/fake/processes_fake.h"

#include <algorithm>

namespace zv::platform {
namespace {

bool same_image(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

ProcessListing FakeProcesses::list_image(std::string_view image_name) {
  std::lock_guard lock(mutex_);
  ProcessListing listing{outcome, {}};
  if (outcome == ProcessListing::Outcome::unavailable) return listing;
  for (const std::string& image : running) {
    if (same_image(image, image_name)) listing.output += "\"" + image + "\",\"1000\"\r\n";
  }
  return listing;
}

void FakeProcesses::end_image(std::string_view image_name, bool force) {
  std::lock_guard lock(mutex_);
  end_calls_.push_back({std::string(image_name), force});
  std::erase_if(running, [&](const std::string& image) { return same_image(image, image_name); });
}

std::vector<FakeProcesses::EndCall> FakeProcesses::end_calls() const {
  std::lock_guard lock(mutex_);
  return end_calls_;
}

}  // namespace zv::platform
