// A temporary folder for one test, with HOME and the XDG folders pointed into
// it, so nothing a test does reaches the real home folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facility.h"
#include "platform/known_folders.h"

namespace zv::testing {

namespace fs = std::filesystem;

// A server address on this machine where nothing listens: a connection to it
// is refused at once.
inline constexpr std::string_view kUnreachableServer = "http://127.0.0.1:9";

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path root() const { return root_; }
  // Writes a file below root(), creating its folders.
  fs::path write(const fs::path& relative, std::string_view bytes) const;
  static std::string slurp(const fs::path& path);
  // The file's number of hard links as the system counts them, 0 when it
  // cannot be asked. (std::filesystem::hard_link_count reads the C runtime's
  // stat, which on Windows always says 1.)
  static std::uint64_t link_count(const fs::path& path);
  // Sets the time a file or folder was last written. (On Windows
  // std::filesystem cannot set a folder's.)
  static void set_write_time(const fs::path& path, fs::file_time_type time);
  // Sets an environment variable until the test ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);
  // A folder in memory (/dev/shm where there is one, else below root()),
  // removed with the test: races of hundreds of rounds would otherwise wait
  // on the disk for every flush.
  fs::path memory_folder();
  // Steam's folder, made where the system's registry form finds it: Linux's
  // below HOME (~/.local/share/Steam), Windows' below root(), named by
  // HKCU\Software\Valve\Steam's SteamPath (with `/`, as Steam writes it), which
  // is put back when the test ends.
  fs::path system_steam_folder();
  // Windows: gives the known folders back to the system (SetUp moves them
  // below root(), as HOME and XDG move them on Linux), for a test that
  // starts a child process, which the move does not reach.
  void use_system_known_folders();

 private:
  fs::path root_;
  fs::path memory_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::vector<std::function<void()>> undo_;  // run last first when the test ends
#ifdef _WIN32
  platform::KnownFolderPlaces places_;
  std::optional<platform::ScopedFacility<platform::KnownFolderPlaces>> moved_folders_;
#endif
};

}  // namespace zv::testing
