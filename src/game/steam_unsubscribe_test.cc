#include "game/steam_unsubscribe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/path_text.h"
#include "platform/child_run.h"
#include "platform/facility.h"
#include "support/child_program.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The stand-ins for Steam's library, one per export set.
const std::string kFull = testing::built_file(ZV_STEAM_STUB_FULL).string();
const std::string kLegacy = testing::built_file(ZV_STEAM_STUB_LEGACY).string();
const std::string kBare = testing::built_file(ZV_STEAM_STUB_BARE).string();

// Holds the log location and the lines of the latest run; the helper's output and the library's
// calls are checked separately.
class UnsubscribeMode : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    set_env("ZV_STEAM_STUB_LOG", (root() / "calls.log").string());
  }

  // Runs the mode in this process; answers the status and fills `lines`.
  int run(const std::string& library, const std::string& script, Lines ids) {
    set_env("ZV_STEAM_STUB", script);
    Lines args{"ZornivelLauncher", std::string(kUnsubscribeFlag), library};
    args.insert(args.end(), ids.begin(), ids.end());
    lines.clear();
    // The short wait keeps the case with a call that never completes to about 300 ms instead of
    // the default 15 seconds.
    return unsubscribe_helper(args, [this](std::string_view line) { lines.emplace_back(line); },
                              {.call_wait = 300ms, .poll = 10ms});
  }
  // Reading uses the log up: the file is removed, so the next call returns just what was logged
  // since. Keep the result in a variable when several checks need it.
  Lines calls() const {
    Lines out;
    std::istringstream in(slurp(root() / "calls.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(root() / "calls.log");
    return out;
  }
  static bool holds(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  Lines lines;
};

TEST_F(UnsubscribeMode, ReportsEachItemByItsOwnText) {
  // Six of the eleven texts are no item ids: "abc", "-5", the number one above the 64-bit maximum,
  // "", "+" and "\xff". They leave no line, which is why five lines are expected.
  const Lines ids{"1", "2", "3", "abc", "-5", "18446744073709551616", "", "+", "\xff", "+4", "007"};
  EXPECT_EQ(run(kFull, "subscribed=1,2,3,7;code.2=2;stay=2;code.3=5", ids), 3);
  // Item 2 ends with code 2 and stays subscribed, so it fails and makes the status 3. Item 3 ends
  // with code 5 but is no longer subscribed afterwards, so it counts as "ok".
  EXPECT_EQ(lines, (Lines{"ok 1", "fail 2 2", "ok 3", "skip +4", "ok 007"}));
  const Lines made = calls();
  EXPECT_EQ(made.front(), "init_flat");
  EXPECT_TRUE(holds(made, "ugc 017") && !holds(made, "ugc 014")) << "the highest version is taken";
  EXPECT_TRUE(holds(made, "utils 010"));
  // 16 and 1315 are the record size and the callback id that await_result passes to
  // GetAPICallResult.
  EXPECT_TRUE(holds(made, "result 1 16 1315"));
  EXPECT_TRUE(holds(made, "state 4") && !holds(made, "unsubscribe 4")) << "no call for an item not subscribed";
  EXPECT_EQ(made.back(), "shutdown");
}

TEST_F(UnsubscribeMode, AnswersEveryWayTheModeEnds) {
  write("not-a-library.dll", "MZ but not really");
  struct Case {
    std::string name;
    std::string library;
    std::string script;
    Lines ids;
    Lines expected;
    int status;
    // Whether the log must show a shutdown. It is false where loading or initialisation fails,
    // since the helper returns before it looks up SteamAPI_Shutdown.
    bool shut_down;
  } cases[] = {
      {"no ids", kFull, "", {}, {}, 0, true},
      {"a call that never completes", kFull, "subscribed=9;hang=9", {"9", "10"}, {"fail 9 0", "skip 10"}, 3, true},
      {"InitFlat fails", kFull, "init=2:Steam is not running", {"1"},
       {"init fail 2 Steam is not running", "init fail 0"}, 2, false},
      {"InitSafe fails", kLegacy, "init=false", {"1"}, {"init fail 0"}, 2, false},
      {"no utilities accessor", kLegacy, "subscribed=1", {"1"},
       {"error Ця версія Steam API не вміє відписувати"}, 2, true},
      {"no UnsubscribeItem", kBare, "subscribed=1", {"1"},
       {"error Ця версія Steam API не вміє відписувати"}, 2, false},
      {"a null interface", kFull, "null_ugc;subscribed=1", {"1"},
       {"error Ця версія Steam API не вміє відписувати"}, 2, true},
      {"not a library", (root() / "not-a-library.dll").string(), "", {"1"},
       {"error Не вдалося завантажити steam_api64.dll: LoadLibraryExW failed"}, 2, false},
      {"no library", (root() / "missing.dll").string(), "", {"1"},
       {"error Не вдалося завантажити steam_api64.dll: LoadLibraryExW failed"}, 2, false},
  };
  // In the case of the hanging call, item 9 uses up its wait, yields code 0 and is still
  // subscribed, giving "fail 9 0"; item 10 is then handled as usual and skipped.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.library, c.script, c.ids), c.status) << c.name;
    EXPECT_EQ(lines, c.expected) << c.name;
    // Calling calls() here also clears the log for the next case.
    EXPECT_EQ(holds(calls(), "shutdown"), c.shut_down) << c.name;
  }

  // Without a library path the helper returns 2 before loading anything, and no line explains it.
  bool wrote = false;
  EXPECT_EQ(unsubscribe_helper({"ZornivelLauncher", std::string(kUnsubscribeFlag)},
                               [&](std::string_view) { wrote = true; }),
            2);
  EXPECT_FALSE(wrote);
}

TEST(UnsubscribeModeEntry, OnlyTheExactFirstArgumentAsksForIt) {
  EXPECT_TRUE(is_unsubscribe_mode({"prog", "--steam-unsubscribe"}));
  EXPECT_TRUE(is_unsubscribe_mode({"prog", "--steam-unsubscribe", "lib", "1"}));
  EXPECT_FALSE(is_unsubscribe_mode({"prog"}));
  EXPECT_FALSE(is_unsubscribe_mode({"prog", "--hidden", "--steam-unsubscribe"}));
  EXPECT_FALSE(is_unsubscribe_mode({"prog", "--Steam-Unsubscribe"}));
  // The first element is the program path, so a flag in that place does not count.
  EXPECT_FALSE(is_unsubscribe_mode({"--steam-unsubscribe"}));
}

// The program itself as the launcher starts it: lines on its standard output,
// the mode's exit status, no window. The library lies in a game folder named
// in Cyrillic (on Windows below the test folder's name outside every code page).
TEST_F(UnsubscribeMode, ProgramRunsTheModeAsAChild) {
  const fs::path library = root() / u8"Ігри" / "steam_api64.dll";
  fs::create_directories(library.parent_path());
  fs::copy_file(testing::built_file(ZV_STEAM_STUB_FULL), library);
  platform::ChildRunRequest request{testing::built_file(ZV_LAUNCHER_PATH),
                                    {std::string(kUnsubscribeFlag), path_text(library), "1", "2", "3"},
                                    {{"ZV_STEAM_STUB", "subscribed=1,2;code.2=2;stay=2"}},
                                    60s};
  platform::ChildRunResult run = platform::system_facility<platform::ChildRunner>().run(request);
  EXPECT_EQ(run.ended, platform::ChildRunResult::Ended::exited);
  // Compares the raw bytes of the output, so a line ending of CR LF would fail here.
  EXPECT_EQ(run.output, "ok 1\nfail 2 2\nskip 3\n");
  EXPECT_EQ(run.exit_code, 3);

  // The flag alone takes the early return seen from outside: no output and exit status 2.
  request.args = {std::string(kUnsubscribeFlag)};
  run = platform::system_facility<platform::ChildRunner>().run(request);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
}  // namespace zv
