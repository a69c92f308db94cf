/*
 * Tests the relay status on a launcher assembled without a display. The tests put values straight
 * into the queue, the settings, the held launch option and the log file, then compare the built
 * status, its JSON text, the saved queue or the events the host recorded. Look-ups of the game and
 * store are functions installed per test, and running processes come from a fake. The last two
 * tests run real relay threads: one follows a thread's start and end, the other sets many users of
 * the shared state against each other.
 */
#include "relay/relay_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "host/headless_host.h"
#include "launcher/lifecycle.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "relay/relay.h"
#include "relay/relay_commands.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using Kind = LaunchFlagOutcome::Kind;

// The running launcher without a display: real folders, the relay's own
// commands, and a record of every event sent to the page.
class Relay : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The registry is filled after `app` was built with it, so `app` has to see later additions
    // for the dispatched commands to be found.
    register_relay_commands(bodies);
    app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
  }
  void TearDown() override {
    // The installed functions sit in a static and may refer to locals of the finished test, so
    // they are cleared before the next one.
    set_relay_status_inputs({});
    TempHome::TearDown();
  }

  AppState& state() { return app.state(); }
  fs::path log() const { return *script_log_path(); }
  void append_log(std::string_view text) const {
    fs::create_directories(log().parent_path());
    // Binary mode keeps each line feed as one byte. The stream is a temporary that closes at the
    // end of the statement, so the text is in the file before a pass reads it.
    std::ofstream(log(), std::ios::binary | std::ios::app) << text;
  }
  // The game folder has a default because the shortcuts are not judged without one.
  void set_store(std::optional<std::string> store, std::optional<std::string> game_dir = "/games/w3") {
    auto settings = state().settings.lock();
    settings->store = std::move(store);
    settings->game_dir = std::move(game_dir);
  }
  std::vector<std::string> relay_events() const {
    std::vector<std::string> payloads;
    for (const auto& event : host.events()) {
      if (event.name == "relay") payloads.push_back(event.payload);
    }
    return payloads;
  }
  std::string status_json() { return json::compact(serialize_relay_status(build_relay_status(state()))); }

  // `app` is built from the three members above it, so it stands last: it is constructed after
  // them and destroyed before them.
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  App app{host, runtime, bodies};
};

TEST_F(Relay, StatusIsBuiltFromTheQueueTheLogAndTheSignIn) {
  // The whole text is compared, which checks the order of the keys and the nulls as well as the
  // values.
  EXPECT_EQ(status_json(),
            R"({"log_found":false,"last_sent":null,"last_ready":null,"queue":0,"heard":0,"auth_lost":false,)"
            R"("game_votes":null,"launch_flag":null,"shortcuts":null})");

  {
    auto queue = state().queue.lock();
    queue->votes = {{"0x1", "up", "", "T1"}, {"0x2", "down", "", "T1"}};
    queue->heard = {{"0x1", 4}, {"0x3", 1}, {"0x4", 1}};
    queue->last_sent = "2026-12-16T03:00:00Z";
    queue->last_ready = "2026-12-16T03:01:00Z";
    queue->counts = GameVotes{5, 2, 7};
    queue->sent = {{"0x2", "up"}};
  }
  // The build does not derive this flag, so the value set here has to come through it unchanged.
  state().relay.lock()->auth_lost = true;
  append_log("game\n");
  EXPECT_EQ(status_json(),
            R"({"log_found":true,"last_sent":"2026-12-16T03:00:00Z","last_ready":"2026-12-16T03:01:00Z",)"
            R"("queue":2,"heard":3,"auth_lost":true,"game_votes":{"up":5,"down":3,"total":8},)"
            R"("launch_flag":null,"shortcuts":null})");
  EXPECT_EQ(state().relay.copy(), build_relay_status(state())) << "the build is stored";

  fs::remove(log());
  fs::create_directories(log());
  EXPECT_FALSE(build_relay_status(state()).log_found) << "a folder is no log";
}

TEST_F(Relay, ShortcutsAreJudgedOnlyWhereNoStoreCarriesTheOption) {
  // `scan` is what the installed scan answers. The first row has no game folder and the next three
  // name stores with a client, so there the scan must not matter, even with a shortcut to fix.
  struct Case {
    std::optional<std::string> store;
    std::optional<std::string> game_dir;
    std::optional<DesktopShortcutScan> scan;
    std::optional<std::string> expected;
  } cases[] = {
      {"unknown", std::nullopt, DesktopShortcutScan{{"a.lnk"}, 0}, std::nullopt},
      {"steam", "/g", DesktopShortcutScan{{"a.lnk"}, 0}, std::nullopt},
      {"gog", "/g", DesktopShortcutScan{{}, 1}, std::nullopt},
      {"epic", "/g", DesktopShortcutScan{}, std::nullopt},
      {"unknown", "/g", DesktopShortcutScan{{"a.lnk"}, 3}, "fix"},
      {std::nullopt, "/g", DesktopShortcutScan{{}, 2}, "ok"},
      {"Steam", "/g", DesktopShortcutScan{}, "none"},
      {"unknown", "/g", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row installs a whole new set of inputs, so the launch-option look stays unset and the
    // scan never reads a row that is gone.
    set_relay_status_inputs({.scan_desktop_shortcuts = [&] { return c.scan; }});
    set_store(c.store, c.game_dir);
    EXPECT_EQ(build_relay_status(state()).shortcuts, c.expected) << c.store.value_or("-") << c.game_dir.value_or("-");
  }
}

TEST_F(Relay, LaunchFlagComesFromTheOutcomeHeldForTheStoreOrOneLook) {
  const auto held_for = [](std::string store, LaunchFlagOutcome outcome) {
    return std::optional(HeldLaunchFlag{std::move(store), std::move(outcome)});
  };
  // `held` is the outcome stored before the build, `running` the executables the fake reports,
  // `looked` what a look would answer, and `held_after` what the build must leave stored.
  struct Case {
    std::string_view name;
    std::optional<std::string> store;
    std::optional<HeldLaunchFlag> held;
    std::vector<std::string> running;
    std::optional<LaunchFlagOutcome> looked;
    std::optional<std::string> expected;
    std::optional<HeldLaunchFlag> held_after;
  } cases[] = {
      {"no store", std::nullopt, held_for("steam", LaunchFlagOutcome::written()), {}, LaunchFlagOutcome::present(),
       std::nullopt, held_for("steam", LaunchFlagOutcome::written())},
      {"unknown store", "unknown", std::nullopt, {}, LaunchFlagOutcome::present(), std::nullopt, std::nullopt},
      {"held", "steam", held_for("steam", LaunchFlagOutcome::failed("x")), {}, LaunchFlagOutcome::present(),
       "failed", held_for("steam", LaunchFlagOutcome::failed("x"))},
      {"looked and held", "gog", std::nullopt, {}, LaunchFlagOutcome::present(), "present",
       held_for("gog", LaunchFlagOutcome::present())},
      {"client running", "epic", std::nullopt, {}, LaunchFlagOutcome::client_running(), "client_running",
       held_for("epic", LaunchFlagOutcome::client_running())},
      {"no client", "steam", std::nullopt, {}, LaunchFlagOutcome::no_client(), "no_client",
       held_for("steam", LaunchFlagOutcome::no_client())},
      {"missing or failed look", "steam", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
      {"another store's outcome is not shown", "gog", held_for("steam", LaunchFlagOutcome::written()), {},
       std::nullopt, std::nullopt, std::nullopt},
      {"another store's outcome is replaced", "gog", held_for("steam", LaunchFlagOutcome::written()), {},
       LaunchFlagOutcome::no_client(), "no_client", held_for("gog", LaunchFlagOutcome::no_client())},
      {"client still running", "gog", held_for("gog", LaunchFlagOutcome::client_running()), {"GalaxyClient.exe"},
       LaunchFlagOutcome::present(), "client_running", held_for("gog", LaunchFlagOutcome::client_running())},
      {"client closed since: looked again", "gog", held_for("gog", LaunchFlagOutcome::client_running()), {},
       LaunchFlagOutcome::present(), "present", held_for("gog", LaunchFlagOutcome::present())},
      {"client closed, option still missing", "steam", held_for("steam", LaunchFlagOutcome::client_running()), {},
       std::nullopt, std::nullopt, std::nullopt},
  };
  // The fake is declared before the scope that installs it, so it is still alive when that scope
  // ends.
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes(processes);
  for (const Case& c : cases) {
    int looks = 0;
    set_relay_status_inputs({.look_up_launch_flag = [&](const PersistedSettings&) {
      ++looks;
      return c.looked;
    }});
    processes.set_running(c.running);
    set_store(c.store);
    *state().launch_flag.lock() = c.held;
    EXPECT_EQ(build_relay_status(state()).launch_flag, c.expected) << c.name;
    // The held outcome is checked after the build, because building may replace it or let it go.
    EXPECT_EQ(state().launch_flag.copy(), c.held_after) << c.name;
    looks = 0;
    build_relay_status(state());
    // A second build must not look again when a final outcome is held, or when `client_running` is
    // held and the client still runs. In the other rows a new look is allowed, so the count is not
    // checked.
    const bool kept = c.held_after && c.held_after->outcome.kind() != Kind::client_running;
    if (kept || !c.running.empty()) {
      EXPECT_EQ(looks, 0) << c.name << ": a held outcome needs no second look";
    }
  }

  // An outcome stored for the store while the look ran wins over the look's.
  set_store("steam");
  *state().launch_flag.lock() = std::nullopt;
  // The look stores an outcome itself, standing in for another thread. It can take the lock only
  // because `launch_flag_status` runs the look without holding it.
  set_relay_status_inputs({.look_up_launch_flag = [&](const PersistedSettings&) {
    *state().launch_flag.lock() = held_for("steam", LaunchFlagOutcome::written());
    return std::optional(LaunchFlagOutcome::present());
  }});
  // Nothing was held before the look, so the "written" found afterwards counts as stored meanwhile
  // and the look's "present" is discarded.
  EXPECT_EQ(launch_flag_status(state()), "written");
  // One stored for another store does not.
  *state().launch_flag.lock() = std::nullopt;
  set_relay_status_inputs({.look_up_launch_flag = [&](const PersistedSettings&) {
    *state().launch_flag.lock() = held_for("gog", LaunchFlagOutcome::written());
    return std::optional(LaunchFlagOutcome::present());
  }});
  // The outcome found after the look belongs to gog while the settings name steam, so the look's
  // "present" replaces it.
  EXPECT_EQ(launch_flag_status(state()), "present");
}

TEST_F(Relay, NewLaunchFlagOutcomeSendsOneEvent) {
  set_store("steam");
  set_launch_flag_outcome(app, "steam", LaunchFlagOutcome::failed("перший"));
  set_launch_flag_outcome(app, "steam", LaunchFlagOutcome::failed("перший"));
  // The second call brings an equal outcome and returns before the refresh, so two calls give one
  // event.
  ASSERT_EQ(relay_events().size(), 1u);
  // The error text is part of the comparison. A new text sends an event although the page sees the
  // same "failed" in both.
  set_launch_flag_outcome(app, "steam", LaunchFlagOutcome::failed("другий"));
  ASSERT_EQ(relay_events().size(), 2u);
  for (const std::string& payload : relay_events()) EXPECT_NE(payload.find(R"("launch_flag":"failed")"), payload.npos);
  EXPECT_EQ(state().launch_flag.copy(), (HeldLaunchFlag{"steam", LaunchFlagOutcome::failed("другий")}));
  // The same outcome for another store's client is another outcome.
  set_launch_flag_outcome(app, "gog", LaunchFlagOutcome::failed("другий"));
  // The settings still name steam and no look is installed, so this refresh drops the gog outcome
  // again and sends null. Only the number of events is checked here.
  EXPECT_EQ(relay_events().size(), 3u);
}

TEST_F(Relay, PassThatQueuedAVoteSendsTheNewCounts) {
  run_relay_pass(app);
  EXPECT_TRUE(relay_events().empty());
  EXPECT_FALSE(fs::exists(queue_path())) << "without the log nothing is saved";

  append_log("[zornivel] VOTE 0x1A +1 v1.2.3\n[zornivel] VOTE 0x2 -1\n");
  run_relay_pass(app);
  // Both votes were applied in one pass, and the status is refreshed once per pass, not once per
  // vote.
  ASSERT_EQ(relay_events().size(), 1u);
  EXPECT_NE(relay_events()[0].find(R"("log_found":true,"last_sent":null,"last_ready":null,"queue":2,)"),
            std::string::npos)
      << relay_events()[0];
  EXPECT_EQ(read_queue(slurp(queue_path())).votes.size(), 2u);

  // Nothing new: no event, no save.
  fs::remove(queue_path());
  // The saved file was removed just before, so a save made by this pass would bring it back.
  run_relay_pass(app);
  EXPECT_EQ(relay_events().size(), 1u);
  EXPECT_FALSE(fs::exists(queue_path()));

  // Lines consumed with voting off move the position (saved) but send nothing.
  state().settings.lock()->voting = false;
  append_log("[zornivel] VOTE 0x3 +1\n");
  run_relay_pass(app);
  EXPECT_EQ(relay_events().size(), 1u);
  // The file exists again, so the pass saved the moved position. It still holds the two earlier
  // votes, as the one for 0x3 was consumed and dropped.
  EXPECT_EQ(read_queue(slurp(queue_path())).votes.size(), 2u);
}

// The pass writes queue.json after giving the queue lock back, and a save
// made meanwhile by another user of the queue is never overwritten by it.
TEST_F(Relay, PassSavesTheQueueOutsideItsLockAndNeverOverANewerSave) {
  append_log("[zornivel] VOTE 0x1 +1\n[zornivel] VOTE 0x2 -1\n");
  bool paused = false;
  // The callback runs after the pass has taken its text with two votes and before it writes that
  // text.
  run_relay_pass(app, [&] {
    paused = true;
    // The lock is tried on another thread because this callback runs on the pass's own, which
    // would be the holder if the lock were still held. The lock won there is released before the
    // next step takes it.
    const bool free = std::async(std::launch::async, [&] { return state().queue.try_lock().has_value(); }).get();
    ASSERT_TRUE(free) << "the queue lock is held while queue.json is written";
    auto queue = state().queue.lock();
    queue->votes.pop_back();  // sent meanwhile
    // This saves a newer text with one vote, so the pass then comes to write an older one with
    // two.
    save_queue(*queue);
  });
  // A failed assertion inside the callback leaves only the callback, and a pass that saves nothing
  // never calls it. This flag tells that case apart.
  ASSERT_TRUE(paused) << "the pass saved nothing";
  EXPECT_EQ(read_queue(slurp(queue_path())).votes.size(), 1u) << "the older text was written over the newer";

  append_log("[zornivel] VOTE 0x3 +1\n");
  run_relay_pass(app);
  // One vote was left in memory and 0x3 joins it. The count of two shows that giving up the older
  // text did not block later saves.
  EXPECT_EQ(read_queue(slurp(queue_path())).votes.size(), 2u) << "a later pass saves again";
}

TEST_F(Relay, GetRelayAnswersAFreshStatus) {
  state().queue.lock()->votes.push_back({"0x1", "up", "", "T"});
  // The answer may come from another thread, so the test waits for it through a promise.
  std::promise<std::string> answer;
  dispatch_call(app, Call{"get_relay", "{}", Responder([&](bool success, std::string json) {
                            // The prefix puts success or failure into the compared text, so an
                            // error cannot pass for an answer.
                            answer.set_value((success ? "ok " : "error ") + json);
                          })});
  EXPECT_EQ(answer.get_future().get(),
            R"(ok {"log_found":false,"last_sent":null,"last_ready":null,"queue":1,"heard":0,"auth_lost":false,)"
            R"("game_votes":{"up":1,"down":0,"total":1},"launch_flag":null,"shortcuts":null})");
  EXPECT_TRUE(relay_events().empty()) << "asking sends no event";
}

TEST_F(Relay, SetupStartsTheThreadWhichEndsWithTheHandle) {
  append_log("[zornivel] READY\n");
  std::promise<std::string> first_event;
  std::atomic<bool> seen{false};
  host.subscribe([&](const testing::HeadlessHost::Event& event) {
    // A promise can be set only once and would throw on a second event, so the exchange lets just
    // the first one through.
    if (event.name == "relay" && !seen.exchange(true)) first_event.set_value(event.payload);
  });
  {
    // This launcher has a host of its own, so its events do not reach the subscriber above.
    testing::HeadlessHost own_host;
    App own(own_host, runtime, bodies);
    own.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
    ASSERT_TRUE(setup_app(own, false, true));
  }  // the thread is stopped and joined here, or the sanitizer finds it
  // The loop makes a pass before it first looks at the stop signal, so the queue is saved even
  // when the handle goes away at once.
  ASSERT_TRUE(fs::exists(queue_path())) << "the first pass ran at once";

  // The fixture's `app` has its own queue in memory, still at position 0. It reads the same READY
  // line again and sends an event for it.
  StoppableThread relay([this](const StopSignal& stop) { relay_loop(app, stop, std::chrono::milliseconds(5)); });
  auto payload = first_event.get_future();
  ASSERT_EQ(payload.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The time comes from the real clock, so only the first two digits of the year are compared.
  EXPECT_NE(payload.get().find(R"("last_ready":"20)"), std::string::npos);
}

// The relay thread, the page's commands, the upload's and the settings'
// changes of the queue, and new launch-option outcomes, all at once. A wrong
// lock order shows as a hang, which the watchdog turns into a failure.
TEST_F(Relay, ThreadAndCommandsTogetherNeverDeadlock) {
  set_store("steam");
  set_relay_status_inputs(
      {.look_up_launch_flag = [](const PersistedSettings&) { return std::optional<LaunchFlagOutcome>(); },
       .scan_desktop_shortcuts = [] { return std::optional(DesktopShortcutScan{}); }});
  // A pause of one millisecond makes passes frequent, so they overlap with the workers below as
  // often as possible.
  StoppableThread relay([this](const StopSignal& stop) { relay_loop(app, stop, std::chrono::milliseconds(1)); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  auto busy = [&](auto work) {
    // `work` is captured by copy because the parameter is gone once `busy` returns, while the
    // thread still runs. The deadline outlives the workers and is taken by reference.
    return std::async(std::launch::async, [&, work] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) work(i);
    });
  };
  std::vector<std::future<void>> workers;
  workers.push_back(busy([&](int i) {
    // The remainder keeps the ids to 97 different ones, so later votes replace queued ones and the
    // queue stays small. Round 100, for example, votes for 0x3 again.
    append_log("[zornivel] VOTE 0x" + std::to_string(i % 97) + " +1\n[zornivel] LINE mv_a\n");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }));
  workers.push_back(busy([&](int) {
    dispatch_call(app, Call{"get_relay", "{}", Responder([](bool, std::string) {})});
  }));
  workers.push_back(busy([&](int) { refresh_relay_status(app); }));
  workers.push_back(busy([&](int i) {
    // The two outcomes alternate, so a call differs from the one before it, passes the equality
    // check and goes on to store and refresh.
    set_launch_flag_outcome(app, "steam", i % 2 ? LaunchFlagOutcome::present() : LaunchFlagOutcome::failed("x"));
  }));
  workers.push_back(busy([&](int) {
    // An accepted upload: the queue emptied and saved, then the status built and sent.
    {
      // The queue lock has to end with this block, because the build that follows takes it again.
      auto queue = state().queue.lock();
      queue->votes.clear();
      save_queue(*queue);
    }
    (void)emit_relay_status(app, build_relay_status(state()));
  }));
  // Voting is off in rounds 0, 3, 6 and so on, so passes switch between applying votes and
  // dropping them.
  workers.push_back(busy([&](int i) { state().settings.lock()->voting = i % 3 != 0; }));
  workers.push_back(busy([&](int i) { state().relay.lock()->auth_lost = i % 2 == 0; }));

  for (auto& worker : workers) {
    if (worker.wait_until(until + std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "deadlock between the relay thread and the commands";
      // Leaving the test normally would destroy the futures, and one from `std::async` waits for
      // its thread. With a stuck worker that would hang forever, so the process ends here.
      std::_Exit(1);
    }
  }
  relay.request_stop();
  // One worker refreshes in every round whether or not a vote was applied, so an empty record
  // would mean that no status got through.
  EXPECT_FALSE(relay_events().empty());
}

}  // namespace
}  // namespace zv
