#include "platform/program_starter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/facility.h"
#include "platform/processes.h"
#include "support/child_program.h"
#include "support/temp_home.h"
#include "support/wine.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemProgramStart : public testing::TempHome {
 protected:
  template <class Done>
  static bool wait_for(Done done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ProgramStarter& starter = system_facility<ProgramStarter>();
  Processes& processes = system_facility<Processes>();
};

TEST_F(SystemProgramStart, RunsTheProgramWithItsArgumentsInItsFolder) {
  const fs::path folder = root() / "client folder";
  fs::create_directories(folder);
  ASSERT_FALSE(
      starter.start_detached({testing::child_program(), {"note", "out", "a b", "-x", R"(say "hi" \)"}, folder}));
  // The note appears whole, in one rename, but Wine keeps the renamed file open
  // for deletion a moment longer, and a reader that shares no deletion is refused.
  ASSERT_TRUE(wait_for([&] { return !slurp(folder / "out").empty(); }));
  EXPECT_EQ(slurp(folder / "out"), folder.string() + R"(|a b|-x|say "hi" \)");
}

TEST_F(SystemProgramStart, ReportsWhatCannotBeStarted) {
  EXPECT_EQ(starter.start_detached({root() / "missing.exe", {}, root()}), std::errc::no_such_file_or_directory);
  const std::error_code no_folder = starter.start_detached({testing::child_program(), {}, root() / "no such folder"});
#ifdef _WIN32
  EXPECT_EQ(no_folder, std::error_code(ERROR_DIRECTORY, std::system_category())) << no_folder.message();
  const char* bare = "cmd.exe";
#else
  EXPECT_EQ(no_folder, std::errc::no_such_file_or_directory) << no_folder.message();
  const char* bare = "true";
#endif
  // A bare name is never looked up through PATH.
  EXPECT_TRUE(starter.start_detached({bare, {}, {}}));
}

// A copy of the child program under a client's name: started on its own,
// found with its path, and ended.
TEST_F(SystemProgramStart, TheStartedClientIsFoundByItsPathAndEnded) {
  if (testing::under_wine()) GTEST_SKIP() << "Wine's tasklist lists no processes";
  const fs::path client = root() / "Galaxy" / "GalaxyClient.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file(testing::child_program(), client);
  ASSERT_FALSE(starter.start_detached({client, {"sleep", "30"}, client.parent_path()}));
  ASSERT_TRUE(wait_for([&] { return processes.executable_path("galaxyclient.exe").has_value(); }));
  EXPECT_EQ(processes.executable_path("GalaxyClient.exe"), client.string());
  EXPECT_EQ(processes.executable_path("no-such-image-zv.exe"), std::nullopt);

  processes.end_image("GalaxyClient.exe", true);
  // Not a child of the launcher: once ended, nothing of it is left behind.
  EXPECT_TRUE(wait_for([&] { return !processes.executable_path("GalaxyClient.exe"); }));
}

}  // namespace
}  // namespace zv::platform
