#include "platform/program_starter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/facility.h"
#include "platform/processes.h"
#include "support/temp_home.h"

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
  ASSERT_FALSE(starter.start_detached(
      {"/bin/sh", {"-c", R"(printf '%s|%s|%s' "$PWD" "$0" "$1" > out.tmp && mv out.tmp out)", "a b", "-x"}, folder}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(folder / "out"); }));
  EXPECT_EQ(slurp(folder / "out"), folder.string() + "|a b|-x");
}

TEST_F(SystemProgramStart, ReportsWhatCannotBeStarted) {
  EXPECT_EQ(starter.start_detached({root() / "missing.exe", {}, root()}), std::errc::no_such_file_or_directory);
  EXPECT_EQ(starter.start_detached({"/bin/true", {}, root() / "no such folder"}), std::errc::no_such_file_or_directory);
  // A bare name is never looked up through PATH.
  EXPECT_TRUE(starter.start_detached({"true", {}, {}}));
}

// A copy of sleep under a client's name: started on its own, found with its
// path, and ended.
TEST_F(SystemProgramStart, TheStartedClientIsFoundByItsPathAndEnded) {
  const fs::path client = root() / "Galaxy" / "GalaxyClient.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file("/bin/sleep", client);
  ASSERT_FALSE(starter.start_detached({client, {"30"}, client.parent_path()}));
  ASSERT_TRUE(wait_for([&] { return processes.executable_path("galaxyclient.exe").has_value(); }));
  EXPECT_EQ(processes.executable_path("GalaxyClient.exe"), client.string());
  EXPECT_EQ(processes.executable_path("no-such-image-zv.exe"), std::nullopt);

  processes.end_image("GalaxyClient.exe", true);
  // Not a child of the launcher: once ended, nothing of it is left behind.
  EXPECT_TRUE(wait_for([&] { return !processes.executable_path("GalaxyClient.exe"); }));
}

}  // namespace
}  // namespace zv::platform
