// What both forms of File share: nothing here touches the system.
#include "platform/file.h"

#include <utility>

namespace zv::platform {
namespace {

class EndOfFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "end of file"; }
  std::string message(int) const override { return "failed to fill whole buffer"; }
};

}  // namespace

std::error_code early_end_of_file() {
  static const EndOfFileCategory category;
  return {1, category};
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), private_(other.private_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    private_ = other.private_;
  }
  return *this;
}

std::error_code File::read_exact(void* data, std::size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    std::size_t got = 0;
    if (auto ec = read_some(out, size, got)) return ec;
    if (got == 0) return early_end_of_file();
    out += got;
    size -= got;
  }
  return {};
}

}  // namespace zv::platform
