/*
 * Runs the whole fix through fix_launch_flag with a fake process list, program starter and clock,
 * while the client's configuration is a real file. A test configures a store, says which processes
 * run and how they end, and calls restart, which returns when the sequence is over. It then checks
 * the outcome together with the recorded end calls, starts and pauses. Those records show not only
 * what was done but also what was left undone. The sentences for the page are checked at the end
 * without the fixture.
 */
#include "game/client_restart.h"

#include <gtest/gtest.h>

#include "game/launch_flag.h"
#include "host/headless_host.h"
#include "relay/launch_flag_fix.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "support/client_config.h"
#include "support/manual_clock.h"
#include "support/store_clients.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ProgramStart;

// The last component equals the process name used in the tests, which the code requires before it
// starts a program again.
const char* const kGalaxyPath = R"(C:\Program Files (x86)\GOG Galaxy\GalaxyClient.exe)";
const char* const kEpicPath =
    R"(C:\Program Files (x86)\Epic Games\Launcher\Portal\Binaries\Win64\EpicGamesLauncher.exe)";

// The close, the wait, the write and the restart, against the recording
// process list and starter and a clock that moves only by the waits.
class ClientRestart : public testing::StoreClientsHome {
 protected:
  void SetUp() override {
    StoreClientsHome::SetUp();
    // The app needs its state before the first restart, since the outcome is held there and read
    // back through app.state().
    app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
  }

  LaunchFlagOutcome restart(std::string_view store) { return fix_launch_flag(app, store, game_dir(), clock); }
  std::chrono::milliseconds waited() const {
    std::chrono::milliseconds total{0};
    for (auto pause : clock.pauses) total += pause;
    return total;
  }
  // The client ends when asked with force only, or on Steam's own request.
  void client_ends_with_force_only() {
    processes.ends = [](const platform::FakeProcesses::EndCall& call) { return call.force; };
  }
  void steam_closes_when_asked() {
    // Only a start with exactly -shutdown empties the process list. It happens within the start
    // call, so the first look already finds Steam gone.
    starter.on_start = [this](const ProgramStart& start) {
      if (start.arguments == std::vector<std::string>{"-shutdown"}) processes.set_running({});
    };
  }

  testing::ManualClock clock;
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 2}};
  // Declared after the host, the runtime and the registry it is built from: members are
  // initialised in this order and destroyed in reverse.
  App app{host, runtime, bodies};
};

TEST_F(ClientRestart, AClosedClientIsWrittenAtOnceAndNotStarted) {
  const fs::path file = configure("steam", false);
  EXPECT_EQ(restart("steam"), LaunchFlagOutcome::written());
  // The option is added behind the -dx11 that the configured file already holds.
  EXPECT_EQ(slurp(file), testing::steam_localconfig("-dx11 -debugscripts"));
  EXPECT_TRUE(starter.starts().empty());
  EXPECT_TRUE(processes.end_calls().empty());
  EXPECT_TRUE(clock.pauses.empty());
  // The outcome is also kept in the app's state, together with the store it belongs to.
  EXPECT_EQ(app.state().launch_flag.copy(), (HeldLaunchFlag{"steam", LaunchFlagOutcome::written()}));
}

TEST_F(ClientRestart, ARunningClientIsLeftAloneWhenTheOptionIsThereOrTheGameRuns) {
  struct Case {
    const char* name;
    bool with_option;
    std::vector<std::string> running;
    LaunchFlagOutcome expected;
  } cases[] = {
      {"option present", true, {"GalaxyClient.exe"}, LaunchFlagOutcome::present()},
      {"game running", false, {"GalaxyClient.exe", "witcher3.exe"}, LaunchFlagOutcome::client_running()},
  };
  for (const Case& c : cases) {
    configure("gog", c.with_option);
    processes.set_running(c.running);
    // The path is given so that the missing start comes from leaving the client alone, not from an
    // unknown program.
    processes.executable_paths["GalaxyClient.exe"] = kGalaxyPath;
    EXPECT_EQ(restart("gog"), c.expected) << c.name;
    EXPECT_TRUE(processes.end_calls().empty()) << c.name;
    EXPECT_TRUE(starter.starts().empty()) << c.name;
  }
}

TEST_F(ClientRestart, GalaxyIsClosedWrittenAndStartedFromThePathItRanFrom) {
  configure("gog", false);
  processes.set_running({"GalaxyClient.exe"});
  processes.executable_paths["GalaxyClient.exe"] = kGalaxyPath;
  EXPECT_EQ(restart("gog"), LaunchFlagOutcome::written());
  // One request without force is enough here, as no rule keeps the client running.
  ASSERT_EQ(processes.end_calls().size(), 1u);
  EXPECT_FALSE(processes.end_calls()[0].force);
  const fs::path galaxy = kGalaxyPath;
  // The third field is the folder the program is started in, its own.
  EXPECT_EQ(starter.starts(), (std::vector<ProgramStart>{{galaxy, {}, galaxy.parent_path()}}));
}

TEST_F(ClientRestart, WithoutTheClientsOwnProgramPathTheClientStaysClosed) {
  // Two cases: no path is known, or the path names another program. The option is written in both,
  // but nothing is started.
  for (std::optional<std::string> path :
       {std::optional<std::string>(), std::optional<std::string>(R"(C:\Tools\x.exe)")}) {
    // Configured anew in each round; otherwise the second would find the option already there and
    // answer present.
    configure("gog", false);
    processes.set_running({"GalaxyClient.exe"});
    processes.executable_paths.clear();
    if (path) processes.executable_paths["GalaxyClient.exe"] = *path;
    EXPECT_EQ(restart("gog"), LaunchFlagOutcome::written()) << path.value_or("no path");
    EXPECT_TRUE(starter.starts().empty()) << path.value_or("no path");
  }
}

TEST_F(ClientRestart, EpicIsForcedOnceAfterFifteenSecondsThenStartedAgain) {
  configure("epic", false);
  processes.set_running({"EpicGamesLauncher.exe"});
  processes.executable_paths["EpicGamesLauncher.exe"] = kEpicPath;
  client_ends_with_force_only();
  EXPECT_EQ(restart("epic"), LaunchFlagOutcome::written());
  // The plain request comes first and has no effect under this rule; the forced one follows.
  ASSERT_EQ(processes.end_calls().size(), 2u);
  EXPECT_FALSE(processes.end_calls()[0].force);
  EXPECT_TRUE(processes.end_calls()[1].force);
  // The looks come at 0, 0.5 and so on to 15.0 s, where force is used. One more pause passes
  // before the next look, which makes 31 pauses of 500 ms.
  EXPECT_EQ(waited(), 15500ms) << "forced at 15 s, gone at the next look";
  ASSERT_EQ(starter.starts().size(), 1u);
  EXPECT_EQ(starter.starts()[0].program, fs::path(kEpicPath));
}

TEST_F(ClientRestart, SteamIsAskedToShutDownAndStartedAgainFromItsFolder) {
  const fs::path file = configure("steam", false);
  processes.set_running({"steam.exe"});
  steam_closes_when_asked();
  EXPECT_EQ(restart("steam"), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(file), testing::steam_localconfig("-dx11 -debugscripts"));
  const fs::path steam = steam_folder() / "steam.exe";
  // The shutdown request and the restart are both starts of steam.exe; only the arguments differ.
  EXPECT_EQ(starter.starts(),
            (std::vector<ProgramStart>{{steam, {"-shutdown"}, steam_folder()}, {steam, {}, steam_folder()}}));
  EXPECT_TRUE(processes.end_calls().empty()) << "Steam closes itself";
}

TEST_F(ClientRestart, ASteamThatKeepsRunningIsNeverForcedAndGivenUpAfterThirtySeconds) {
  const fs::path file = configure("steam", false);
  processes.set_running({"steam.exe"});
  // Under this rule a forced end would close Steam, so the outcome client_running also shows that
  // none was sent. The shutdown request is recorded but changes nothing.
  client_ends_with_force_only();
  EXPECT_EQ(restart("steam"), LaunchFlagOutcome::client_running());
  EXPECT_EQ(waited(), 30s);
  // The look at 30.0 s gives up before pausing, so there are 61 looks but 60 pauses.
  EXPECT_EQ(clock.pauses.size(), 60u) << "a look every half second";
  EXPECT_TRUE(processes.end_calls().empty());
  // Steam still runs after the wait, so the restart step starts nothing.
  EXPECT_EQ(starter.starts().size(), 1u) << "only the shutdown request";
  EXPECT_EQ(slurp(file), testing::steam_localconfig("-dx11"));
  EXPECT_EQ(fix_launch_flag_answer("steam", LaunchFlagOutcome::client_running()),
            "Steam ще працює, тож параметр не дописано.");
}

TEST_F(ClientRestart, ASteamThatCannotBeAskedToShutDownIsNotWaitedFor) {
  configure("steam", false);
  processes.set_running({"steam.exe"});
  // Every start now fails but is still recorded, which is why one start is counted below.
  starter.failure = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(restart("steam"), LaunchFlagOutcome::client_running());
  // A request that could not be made skips the wait, and the second write attempt answers
  // client_running at once.
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_EQ(starter.starts().size(), 1u) << "only the failed shutdown request";
}

TEST_F(ClientRestart, AFailedWriteStillStartsTheClientAgain) {
  const fs::path file = configure("epic", false);
  // A folder in the place of the temporary file makes the write fail. That shows only after the
  // client has closed, because nothing is written while it runs.
  fs::create_directories(testing::with_suffix(file, ".zornivel.tmp"));
  processes.set_running({"EpicGamesLauncher.exe"});
  processes.executable_paths["EpicGamesLauncher.exe"] = kEpicPath;
  const LaunchFlagOutcome outcome = restart("epic");
  ASSERT_EQ(outcome.kind(), LaunchFlagOutcome::Kind::failed);
  EXPECT_EQ(starter.starts().size(), 1u);
  // Only the beginning is compared, since the reason that follows comes from the system and its
  // wording varies.
  EXPECT_TRUE(fix_launch_flag_answer("epic", outcome)
                  .starts_with("Не вдалося дописати -debugscripts: не вдалося записати GameUserSettings.ini: "));
}

TEST_F(ClientRestart, AStoreWithoutAClientHasNone) {
  // Store names are matched exactly, so "Steam" with a capital letter is as unknown as an empty
  // name.
  for (std::string_view store : {"", "unknown", "Steam"}) {
    EXPECT_EQ(restart(store), LaunchFlagOutcome::no_client()) << store;
    EXPECT_EQ(app.state().launch_flag.copy(), (HeldLaunchFlag{std::string(store), LaunchFlagOutcome::no_client()}));
  }
  // The store name alone decides this outcome, before any process is looked for.
  EXPECT_TRUE(processes.listed().empty());
}

TEST(FixLaunchFlagAnswer, OneSentencePerOutcome) {
  struct Case {
    std::string_view store;
    LaunchFlagOutcome outcome;
    std::string_view text;
  } cases[] = {
      {"gog", LaunchFlagOutcome::present(), "Параметр -debugscripts уже є в GOG Galaxy."},
      {"epic", LaunchFlagOutcome::client_running(), "Epic Games Launcher ще працює, тож параметр не дописано."},
      {"steam", LaunchFlagOutcome::written(), "Параметр -debugscripts дописано в Steam."},
      {"steam", LaunchFlagOutcome::failed("щось"), "Не вдалося дописати -debugscripts: щось"},
      {"steam", LaunchFlagOutcome::no_client(), "Не знайдено Steam, параметр не дописано."},
      {"", LaunchFlagOutcome::no_client(), "Не знайдено клієнт, параметр не дописано."},
  };
  // The empty store in the last case has no display name, so its sentence uses the general word
  // for a client.
  for (const Case& c : cases) EXPECT_EQ(fix_launch_flag_answer(c.store, c.outcome), c.text);
}

}  // namespace
}  // namespace zv
