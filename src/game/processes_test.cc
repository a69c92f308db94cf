/*
 * Checks the process questions twice: against a fake process list, where each listing outcome can
 * be forced, and against a real process carrying the game's image name. The real test has a
 * Windows and a POSIX form, and both start a renamed copy of a system program, look for it, and
 * end it through close_process. A small guard object in each cleans the process up however the
 * test leaves.
 */
#include "game/processes.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <thread>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "support/temp_home.h"
#include "support/wine.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Outcome = platform::ProcessListing::Outcome;

TEST(ProcessTests, ClientsCountAsRunningAndTheGameAsNotWhenTheListFails) {
  // The fourth row shows the split: the tool failed and nothing is listed, so the client counts as
  // running and the game does not.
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
    // The fake is installed for this scope only, so each row starts with its own outcome and list.
    platform::ScopedFacility<platform::Processes> installed(processes);
    EXPECT_EQ(is_process_running(c.asked), c.client_running) << c.asked;
    EXPECT_EQ(is_game_running(), c.game_running) << c.asked;
  }
}

TEST(ProcessTests, ClosingAsksByImageNameAndWithTheForceFlag) {
  platform::FakeProcesses processes;
  processes.running = {"steam.exe"};
  platform::ScopedFacility<platform::Processes> installed(processes);
  // Ending a name that does not run is still passed on, which is why two calls are recorded below.
  close_process("nothing.exe", false);
  close_process("steam.exe", true);
  ASSERT_EQ(processes.end_calls().size(), 2u);
  EXPECT_EQ(processes.end_calls()[1].image, "steam.exe");
  EXPECT_TRUE(processes.end_calls()[1].force);
  EXPECT_FALSE(processes.end_calls()[0].force);
  // The fake drops an ended image from its list, so the client now reads as closed.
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
    // The explicit optional gives both branches one type, so an unknown store compares as nullopt.
    EXPECT_EQ(client ? std::optional(client->executable) : std::nullopt, c.executable) << c.store;
  }
}

#ifdef _WIN32
// A real process of the game's image name: a copy of the system's command
// interpreter called witcher3.exe, waiting on an input that stays open.
class RealProcessTest : public testing::TempHome {};

TEST_F(RealProcessTest, TheSystemListSeesAndEndsTheGame) {
  if (testing::under_wine()) {
    GTEST_SKIP() << "Wine's tasklist lists no processes";
  }
  wchar_t system[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  const fs::path exe = root() / "bin" / "witcher3.exe";
  fs::create_directories(exe.parent_path());
  // The image name comes from the file that is started, so the copy is what makes the process show
  // as the game. The length excludes the closing NUL and so fits the wstring constructor.
  fs::copy_file(fs::path(std::wstring(system, length)) / "cmd.exe", exe);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr, input_write = nullptr;
  ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inherit, 0));
  // The pipe was made with both ends inheritable. If the child held a write end too, its input
  // would stay open even after the test closed its own.
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so this is a mutable string and not a literal.
  std::wstring command_line = L"witcher3.exe /q /k";
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process));
  // The child has inherited its own copy of the read end; the test needs only the write end, which
  // keeps the interpreter waiting.
  CloseHandle(input_read);
  struct Reaper {
    PROCESS_INFORMATION process;
    HANDLE input;
    // Runs on a failed assertion as well. Terminating comes before closing the input, and after a
    // successful close_process it merely fails.
    ~Reaper() {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      CloseHandle(input);
    }
  } reaper{process, input_write};

  EXPECT_TRUE(is_game_running());
  EXPECT_TRUE(is_process_running("WITCHER3.exe"));
  EXPECT_FALSE(is_process_running("no-such-image-zv.exe"));

  // A program without a window ends only when forced.
  close_process("witcher3.exe", true);
  // Waits up to five seconds, since ending is asked for and need not be complete when
  // close_process returns.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 5000), WAIT_OBJECT_0);
}
#else
// A real process of the game's image name: a copy of sleep called witcher3.exe.
class RealProcessTest : public testing::TempHome {};

TEST_F(RealProcessTest, TheSystemListSeesAndEndsTheGame) {
  const fs::path exe = root() / "bin" / "witcher3.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);

  const std::string program = exe.string();
  // The argument limits the process to 30 seconds of its own accord. posix_spawn takes non-const
  // pointers, hence the casts.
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
  // waitpid returns 0 while the child still runs, so this polls for up to 200 times 10 ms, about
  // two seconds, and collects the status once it ends.
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A status never filled in stays 0, which reads as a normal exit, so a timeout fails here too.
  EXPECT_TRUE(WIFSIGNALED(status));
}

#endif

}  // namespace
}  // namespace zv
