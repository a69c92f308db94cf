#include "game/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Outcome = platform::ProcessListing::Outcome;

TEST(ProcessTests, ClientsCountAsRunningAndTheGameAsNotWhenTheListFails) {
  struct Case {
    Outcome outcome;
    std::vector<std::string> running;
    std::string_view asked;
    bool client_running;
    bool game_running;
  } cases[] = {
      {Outcome::listed, {"Witcher3.EXE", "steam.exe"}, "STEAM.exe", true, true},
      {Outcome::listed, {"steam.exe"}, "GalaxyClient.exe", false, false},
      {Outcome::listed, {}, "steam.exe", false, false},
      {Outcome::tool_failed, {}, "steam.exe", true, false},
      // The game's test looks at the output whatever the tool's exit.
      {Outcome::tool_failed, {"witcher3.exe"}, "steam.exe", true, true},
      {Outcome::unavailable, {"witcher3.exe", "steam.exe"}, "EpicGamesLauncher.exe", true, false},
  };
  for (const Case& c : cases) {
    platform::FakeProcesses processes;
    processes.outcome = c.outcome;
    processes.running = c.running;
    platform::ScopedFacility<platform::Processes> installed(processes);
    EXPECT_EQ(is_process_running(c.asked), c.client_running) << c.asked;
    EXPECT_EQ(is_game_running(), c.game_running) << c.asked;
  }
}

TEST(ProcessTests, ClosingAsksByImageNameAndWithTheForceFlag) {
  platform::FakeProcesses processes;
  processes.running = {"steam.exe"};
  platform::ScopedFacility<platform::Processes> installed(processes);
  close_process("nothing.exe", false);
  close_process("steam.exe", true);
  ASSERT_EQ(processes.end_calls().size(), 2u);
  EXPECT_EQ(processes.end_calls()[1].image, "steam.exe");
  EXPECT_TRUE(processes.end_calls()[1].force);
  EXPECT_FALSE(processes.end_calls()[0].force);
  EXPECT_FALSE(is_process_running("steam.exe"));
}

TEST(ProcessTests, StoreClientsAreNamedByTheExactStore) {
  struct Case {
    std::string_view store;
    std::optional<std::string_view> display, executable;
  } cases[] = {
      {"steam", "Steam", "steam.exe"},
      {"gog", "GOG Galaxy", "GalaxyClient.exe"},
      {"epic", "Epic Games Launcher", "EpicGamesLauncher.exe"},
      {"Steam", std::nullopt, std::nullopt},
      {"unknown", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_display_name(c.store), c.display) << c.store;
    auto client = store_client(c.store);
    EXPECT_EQ(client ? std::optional(client->executable) : std::nullopt, c.executable) << c.store;
  }
}

TEST(ProcessTests, LaunchFlagOutcomesCompareByValueAndMessage) {
  EXPECT_EQ(LaunchFlagOutcome::failed("a"), LaunchFlagOutcome::failed("a"));
  EXPECT_NE(LaunchFlagOutcome::failed("a"), LaunchFlagOutcome::failed("b"));
  EXPECT_NE(LaunchFlagOutcome::present(), LaunchFlagOutcome::written());
  EXPECT_EQ(LaunchFlagOutcome::present().status_name(), "present");
  EXPECT_EQ(LaunchFlagOutcome::client_running().status_name(), "client_running");
  EXPECT_EQ(LaunchFlagOutcome::written().status_name(), "written");
  EXPECT_EQ(LaunchFlagOutcome::failed("x").status_name(), "failed");
  EXPECT_EQ(LaunchFlagOutcome::no_client().status_name(), "no_client");
}

// A real process of the game's image name: a copy of sleep called witcher3.exe.
class RealProcessTest : public testing::TempHome {};

TEST_F(RealProcessTest, TheSystemListSeesAndEndsTheGame) {
  const fs::path exe = root() / "bin" / "witcher3.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);

  const std::string program = exe.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  EXPECT_TRUE(is_game_running());
  EXPECT_TRUE(is_process_running("WITCHER3.exe"));
  EXPECT_FALSE(is_process_running("no-such-image-zv.exe"));

  close_process("witcher3.exe", false);
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace zv
