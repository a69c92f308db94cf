/*
 * Answers process questions from the `running` list and records what was asked. Listing, ending
 * and path lookup all match images without regard to ASCII case, and ending one removes it from
 * the list, so a later listing no longer shows it.
 */
#include "platform/fake/processes_fake.h"

#include <algorithm>

#include "base/ascii.h"

namespace zv::platform {
namespace {

bool is_image(const std::string& image, std::string_view image_name) {
  return equals_ignoring_ascii_case(image, image_name);
}

}  // namespace

ProcessListing FakeProcesses::list_image(std::string_view image_name) {
  std::lock_guard lock(mutex_);
  listed_.emplace_back(image_name);
  ProcessListing listing{outcome, {}};
  if (outcome == ProcessListing::Outcome::unavailable) return listing;
  for (const std::string& image : running) {
    if (is_image(image, image_name)) listing.output += "\"" + image + "\",\"1000\"\r\n";
  }
  return listing;
}

void FakeProcesses::end_image(std::string_view image_name, bool force) {
  std::lock_guard lock(mutex_);
  EndCall call{std::string(image_name), force};
  // `ends` is called with the mutex held, so it must not call back into this object. When it
  // answers false the processes stay, yet the call is still recorded below.
  if (!ends || ends(call)) std::erase_if(running, [&](const std::string& image) { return is_image(image, image_name); });
  end_calls_.push_back(std::move(call));
}

std::optional<std::string> FakeProcesses::executable_path(std::string_view image_name) {
  std::lock_guard lock(mutex_);
  for (const std::string& image : running) {
    if (!is_image(image, image_name)) continue;
    // The path is looked up by the name as listed, in its exact case; an image without a path is
    // passed over and the search goes on.
    if (auto path = executable_paths.find(image); path != executable_paths.end()) return path->second;
  }
  return std::nullopt;
}

std::vector<FakeProcesses::EndCall> FakeProcesses::end_calls() const {
  std::lock_guard lock(mutex_);
  return end_calls_;
}

std::vector<std::string> FakeProcesses::listed() const {
  std::lock_guard lock(mutex_);
  return listed_;
}

void FakeProcesses::set_running(std::vector<std::string> images) {
  std::lock_guard lock(mutex_);
  running = std::move(images);
}

}  // namespace zv::platform
