// A temporary folder for one test, with HOME and the XDG folders pointed into
// it, so nothing a test does reaches the real home folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zv::testing {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path root() const { return root_; }
  // Writes a file below root(), creating its folders.
  fs::path write(const fs::path& relative, std::string_view bytes) const;
  static std::string slurp(const fs::path& path);
  // Sets an environment variable until the test ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);
  // A folder in memory (/dev/shm where there is one, else below root()),
  // removed with the test: races of hundreds of rounds would otherwise wait
  // on the disk for every flush.
  fs::path memory_folder();

 private:
  fs::path root_;
  fs::path memory_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace zv::testing
