// Something in the way of a one-instance claim (platform/single_instance.h).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::testing {

// While the object lives no claim of `name` can be made at all (rather than
// one held by a running launcher). Linux: a link at the claim's lock file in
// $XDG_RUNTIME_DIR to a file that is not there; Windows: an object of another
// kind under the name of the claim's mutex.
class BlockedInstanceClaim {
 public:
  explicit BlockedInstanceClaim(std::string_view name) {
#ifdef _WIN32
    const std::wstring object = L"Local\\" + std::wstring(name.begin(), name.end());
    event_ = CreateEventW(nullptr, TRUE, FALSE, object.c_str());
#else
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    target_ = runtime / (std::string(name) + ".elsewhere");
    std::filesystem::create_symlink(target_, runtime / (std::string(name) + ".lock"));
#endif
  }
  ~BlockedInstanceClaim() {
#ifdef _WIN32
    if (event_) CloseHandle(event_);
#endif
  }
  BlockedInstanceClaim(const BlockedInstanceClaim&) = delete;
  BlockedInstanceClaim& operator=(const BlockedInstanceClaim&) = delete;

  // Whether a claim went through the block: Linux: the link was followed and
  // its target made.
  bool went_through() const {
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists(target_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE event_ = nullptr;
#else
  std::filesystem::path target_;
#endif
};

}  // namespace zv::testing
