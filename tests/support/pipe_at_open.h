// A file swapped for a named pipe just as the engine opens it, after its
// first look found a file there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "platform/files.h"

namespace zv::testing {

class PipeAtOpen : public platform::FileRaces {
 public:
  explicit PipeAtOpen(std::filesystem::path file) : file_(std::move(file)) {}
  void opening(const std::filesystem::path& file) override {
    if (swapped || file != file_) return;
    swapped = true;
    std::filesystem::remove(file);
    ::mkfifo(file.c_str(), 0644);
  }
  bool swapped = false;

 private:
  std::filesystem::path file_;
};

}  // namespace zv::testing
