/*
 * Runs the look, the write, the relay status and the automatic fix against client configurations
 * made under the fixture's root, with a process list the tests set themselves. The fixture hooks
 * the real look into the relay status inputs, so a status request travels from the stored settings
 * to the files. Outcomes are checked in three places: the returned value, the outcome held in the
 * app state, and the events the headless host recorded.
 */
#include "game/launch_flag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "game/galaxy.h"
#include "host/headless_host.h"
#include "relay/launch_flag_fix.h"
#include "relay/relay_status.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/file_memo.h"
#include "support/client_config.h"
#include "support/store_clients.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Outcome = std::optional<LaunchFlagOutcome>;

constexpr std::string_view kStores[] = {"steam", "gog", "epic"};

std::string client_of(std::string_view store) { return std::string(store_client(store)->executable); }

class LaunchFlag : public testing::StoreClientsHome {
 protected:
  void SetUp() override {
    StoreClientsHome::SetUp();
    app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
    // The status reads its look through this hook, so without it the status tests would not reach
    // look_up_launch_flag. Unset settings become empty strings, which match no store.
    set_relay_status_inputs({.look_up_launch_flag = [](const PersistedSettings& settings) {
      return look_up_launch_flag(settings.store.value_or(""), settings.game_dir.value_or(""));
    }});
  }
  void TearDown() override {
    // The hook is set through a free function and not owned by the fixture, so it is cleared here
    // to keep it from outliving the test.
    set_relay_status_inputs({});
    StoreClientsHome::TearDown();
  }
  void set_store(std::string_view store, bool voting = true) {
    // The guard lives to the end of the function, so store, game directory and voting change under
    // one lock.
    auto settings = app.state().settings.lock();
    settings->store = std::string(store);
    settings->game_dir = game_dir();
    settings->voting = voting;
  }
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& event : host.events()) {
      if (event.name == name) payloads.push_back(event.payload);
    }
    return payloads;
  }

  // These three come before app because it is built from them: members are constructed in this
  // order and destroyed in reverse.
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 2}};
  App app{host, runtime, bodies};
};

TEST_F(LaunchFlag, LookAtEachStoreWritesNothingAndAsksTheClientOnlyWhenTheOptionIsMissing) {
  enum class Config { present, missing, unreadable, none };
  struct Case {
    Config config;
    bool client_up;
    Outcome expected;
    bool client_asked;
  } cases[] = {
      {Config::present, true, LaunchFlagOutcome::present(), false},
      {Config::present, false, LaunchFlagOutcome::present(), false},
      {Config::missing, true, LaunchFlagOutcome::client_running(), true},
      {Config::missing, false, std::nullopt, true},
      {Config::unreadable, true, std::nullopt, false},
      {Config::none, true, LaunchFlagOutcome::no_client(), false},
  };
  for (std::string_view store : kStores) {
    for (const Case& c : cases) {
      // The pointer difference gives the row's index, so "gog case 2" is the option missing while
      // the client runs.
      const std::string name = std::string(store) + " case " + std::to_string(&c - cases);
      // Each row starts without any client's files; otherwise the configuration of the row before
      // would decide a `none` or `unreadable` case.
      fs::remove_all(root() / "Steam");
      fs::remove_all(root() / "ProgramData");
      fs::remove_all(root() / "Local");
      if (c.config == Config::present || c.config == Config::missing) configure(store, c.config == Config::present);
      if (c.config == Config::unreadable) break_configuration(store);
      processes.set_running(c.client_up ? std::vector{client_of(store)} : std::vector<std::string>{});
      // The record of list requests grows over the whole loop, so only growth past this size shows
      // that this look asked.
      const std::size_t asked_before = processes.listed().size();

      EXPECT_EQ(look_up_launch_flag(store, game_dir()), c.expected) << name;
      EXPECT_EQ(processes.listed().size() > asked_before, c.client_asked) << name;
      // The backup beside the configuration serves as the trace of a write, and a look must leave
      // none.
      EXPECT_FALSE(fs::exists(root() / "Steam/userdata/1/config/localconfig.vdf.zornivel.bak")) << name;
      // Only the missing rows go on to write: row 2 is refused because the client runs, and row 3,
      // with it closed, returns written.
      if (c.config == Config::missing) {
        // The write: not under a running client.
        EXPECT_EQ(apply_launch_flag(store, game_dir()),
                  c.client_up ? LaunchFlagOutcome::client_running() : LaunchFlagOutcome::written())
            << name;
      }
    }
  }
  EXPECT_EQ(look_up_launch_flag("unknown", game_dir()), std::nullopt);
  EXPECT_EQ(apply_launch_flag("unknown", game_dir()), LaunchFlagOutcome::no_client());
  EXPECT_EQ(apply_launch_flag("", game_dir()), LaunchFlagOutcome::no_client());
}

// The guard and the fix command may write at once: one writes, the others
// then find the option there.
// What a look judged of an account's file is kept for files old enough; every
// change of such a file is still seen.
TEST_F(LaunchFlag, AKeptLookAtSteamSeesEveryChange) {
  const std::string first = "Steam/userdata/1/config/localconfig.vdf";
  const std::string second = "Steam/userdata/2/config/localconfig.vdf";
  write(first, testing::steam_localconfig("-dx11 -debugscripts"));
  write(second, testing::steam_localconfig("-dx11 -debugscripts"));
  // A look is kept only for files old enough, so the wait takes both files past the settle time.
  // Without it the looks below would read afresh and prove nothing about kept results.
  std::this_thread::sleep_for(kSettleTime + std::chrono::milliseconds(300));
  auto look = [&] { return look_up_launch_flag("steam", game_dir()); };
  ASSERT_EQ(look(), LaunchFlagOutcome::present());
  ASSERT_EQ(look(), LaunchFlagOutcome::present());

  // The same size and modification time, other bytes.
  const auto written = fs::last_write_time(root() / first);
  // The last letter differs but the length does not, so with the old time put back neither size
  // nor time betrays the change.
  write(first, testing::steam_localconfig("-dx11 -debugscriptz"));
  fs::last_write_time(root() / first, written);
  EXPECT_EQ(look(), std::nullopt);
  write(first, testing::steam_localconfig("-dx11 -debugscripts"));
  EXPECT_EQ(look(), LaunchFlagOutcome::present());

  // Another file put in its place, with the same size and time.
  write("Steam/other.vdf", testing::steam_localconfig("-dx11 -debugscriptz"));
  // The time is copied before the rename, which carries it along; the second account then differs
  // from its former file only in content and identity.
  fs::last_write_time(root() / "Steam/other.vdf", fs::last_write_time(root() / second));
  fs::rename(root() / "Steam/other.vdf", root() / second);
  // The first account has the option again by now, so the second alone turns the answer to
  // missing.
  EXPECT_EQ(look(), std::nullopt);
}

TEST_F(LaunchFlag, OneWriteAtATime) {
  for (int round = 0; round < 10; ++round) {
    // Puts the option back to missing, so each round has exactly one write to win.
    const fs::path file = configure("steam", false);
    std::vector<std::future<LaunchFlagOutcome>> writers;
    for (int i = 0; i < 6; ++i) {
      // The async policy gives each call its own thread; a deferred call would run inside get(),
      // one after another, without a race.
      writers.push_back(std::async(std::launch::async, [this] { return apply_launch_flag("steam", game_dir()); }));
    }
    int written = 0;
    for (auto& writer : writers) {
      const LaunchFlagOutcome outcome = writer.get();
      if (outcome == LaunchFlagOutcome::written()) {
        ++written;
      } else {
        // A later writer must find the finished file; any other outcome would mean it saw a
        // half-done or failed state.
        EXPECT_EQ(outcome, LaunchFlagOutcome::present());
      }
    }
    EXPECT_EQ(written, 1);
    // The whole text is compared, so an option added twice or a damaged file fails even if the
    // count of writers is right.
    EXPECT_EQ(slurp(file), testing::steam_localconfig("-dx11 -debugscripts"));
  }
}

TEST_F(LaunchFlag, StatusKeepsAFoundOutcomeButLooksAgainWhileItFindsNothing) {
  set_store("gog");
  configure("gog", false);
  EXPECT_EQ(launch_flag_status(app.state()), std::nullopt) << "missing, client closed";
  EXPECT_EQ(app.state().launch_flag.copy(), std::nullopt) << "nothing is kept";
  // Nothing was kept, so the second status has to ask the process list again and the count must
  // rise past this.
  const std::size_t asked = processes.listed().size();
  EXPECT_EQ(launch_flag_status(app.state()), std::nullopt);
  EXPECT_GT(processes.listed().size(), asked) << "looked again";

  // The client is closed and voting is on, so the fix writes, keeps the outcome and sends one
  // relay event. The status then shows "written" and not "present", which a fresh look would give.
  auto_fix_launch_flag(app, false);
  EXPECT_EQ(launch_flag_status(app.state()), "written");
  EXPECT_EQ(events("relay").size(), 1u);
  EXPECT_NE(events("relay")[0].find(R"("launch_flag":"written")"), std::string::npos);

  // Another store never shows GOG's outcome; its own is looked for.
  set_store("steam");
  configure("steam", true);
  EXPECT_EQ(launch_flag_status(app.state()), "present");
}

TEST_F(LaunchFlag, AutoFixRunsOnlyWithVotingOnTheGameClosedAndAClientStore) {
  struct Case {
    const char* name;
    std::string store;
    bool voting;
    bool game_running;
  } skipped[] = {
      {"voting off", "gog", false, false},
      {"game running", "gog", true, true},
      {"no client store", "unknown", true, false},
  };
  // Set up once for all rows, since none of them may change it.
  configure("gog", false);
  for (const Case& c : skipped) {
    set_store(c.store, c.voting);
    // The Galaxy client runs in every row, so a fix that wrongly went ahead for gog would leave
    // client_running in the state and be noticed.
    processes.set_running(c.game_running ? std::vector<std::string>{"witcher3.exe", "GalaxyClient.exe"}
                                         : std::vector<std::string>{"GalaxyClient.exe"});
    auto_fix_launch_flag(app, true);
    EXPECT_EQ(app.state().launch_flag.copy(), std::nullopt) << c.name;
    EXPECT_TRUE(host.events().empty()) << c.name;
  }
  EXPECT_FALSE(fs::exists(testing::with_suffix(galaxy_db_path(), ".zornivel.bak"))) << "never written";
}

TEST_F(LaunchFlag, ARunningClientIsToldToThePageOnlyWhenNotifying) {
  set_store("gog");
  configure("gog", false);
  processes.set_running({"GalaxyClient.exe"});
  auto_fix_launch_flag(app, false);
  EXPECT_TRUE(events("launch-flag-needed").empty());
  // The outcome is held together with its store even when no notice is sent.
  EXPECT_EQ(app.state().launch_flag.copy(), (HeldLaunchFlag{"gog", LaunchFlagOutcome::client_running()}));

  auto_fix_launch_flag(app, true);
  EXPECT_EQ(events("launch-flag-needed"), std::vector<std::string>{R"({"client":"GOG Galaxy","store":"gog"})"});
  // The one event dates from the first call, when the state went from nothing to client_running.
  EXPECT_EQ(events("relay").size(), 1u) << "the same outcome again changes nothing";

  // With the client closed the option is written; no notice for that.
  processes.set_running({});
  auto_fix_launch_flag(app, true);
  EXPECT_EQ(events("launch-flag-needed").size(), 1u);
  EXPECT_EQ(app.state().launch_flag.copy(), (HeldLaunchFlag{"gog", LaunchFlagOutcome::written()}));
}

}  // namespace
}  // namespace zv
