/*
 * Tests the guard's configuration check by direct calls, and its loop on a task runtime, with
 * settings files on disk and a controlled process list. The loop works on other threads, so its
 * effects are awaited by polling with a limit. Tests that start it drop the app handle at their
 * end, which is what stops the loop.
 */
#include "relay/config_guard.h"

#include <gtest/gtest.h>

#include "base/path_text.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "game/config_probe.h"
#include "game/launch_flag.h"
#include "host/headless_host.h"
#include "launcher/lifecycle.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "support/client_config.h"
#include "support/store_clients.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Neither text has the mod's part: this one lacks the vote bindings and the next lacks the flush
// line, so the probe finds both lost.
constexpr std::string_view kLostInput = "[Scene]\r\nIK_E=(Action=Jump)\r\n";
constexpr std::string_view kLostFlush = "[Scripts]\r\n";

// A confirmed game folder with the mod's script configuration, the game's
// settings files in Documents, and GOG Galaxy's database of the game.
class ConfigGuard : public testing::StoreClientsHome {
 protected:
  void SetUp() override {
    StoreClientsHome::SetUp();
    write(fs::relative(text_path(game_dir()) / "bin/x64_dx12/witcher3.exe", root()), "exe");
    // An empty file is enough, since the guard only asks whether a regular file is there.
    write(fs::relative(text_path(game_dir()) / "mods/modZornivel/content/scripts/local/zornivel_config.ws", root()), "");
    game_file("input.settings", kLostInput);
    game_file("dx12user.settings", kLostFlush);
    PersistedSettings settings = default_settings();
    settings.game_dir = game_dir();
    settings.game_confirmed = true;
    settings.voting = true;
    settings.store = "gog";
    settings.pad = false;
    // The state owns the settings from here on; tests change them through its lock.
    app.manage(std::make_unique<AppState>(nullptr, std::move(settings), Queue{}));
  }
  void game_file(std::string_view name, std::string_view text) {
    write(fs::relative(*game_documents_dir() / name, root()), text);
  }
  std::string input() const { return slurp(*game_documents_dir() / "input.settings"); }
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& event : host.events()) {
      if (event.name == name) payloads.push_back(event.payload);
    }
    return payloads;
  }
  template <class Done>
  static bool wait_for(Done done) {
    // At most 3000 tries with 5 ms between them, so a failing wait ends after about 15 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Written by a round, and held (until a later round finds it present).
  bool option_written() {
    const auto held = app.state().launch_flag.copy();
    // The held outcome alone does not prove a write, so the client's own configuration is looked
    // up as well.
    return held && held->store == "gog" &&
           (held->outcome == LaunchFlagOutcome::written() || held->outcome == LaunchFlagOutcome::present()) &&
           look_up_launch_flag("gog", game_dir()) == LaunchFlagOutcome::present();
  }
  // Both steps of a round ask whether the game runs, so this number grows while the loop lives and
  // stands still once it has ended.
  std::size_t game_checks() const {
    const auto listed = processes.listed();
    return std::count(listed.begin(), listed.end(), "witcher3.exe");
  }

  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  // Optional so that a test can end the handle early. It is declared after the runtime and the
  // host, and so is destroyed before them.
  std::optional<App> app_holder{std::in_place, host, runtime, bodies};
  // Refers into `app_holder` and must not be used after a test has reset it.
  App& app = *app_holder;
};

TEST_F(ConfigGuard, PutsTheConfigurationBackOnlyWhenAllowedAndSomethingIsLost) {
  const fs::path script = text_path(game_dir()) / "mods/modZornivel/content/scripts/local/zornivel_config.ws";
  const fs::path exe = text_path(game_dir()) / "bin/x64_dx12/witcher3.exe";
  auto settings = [this](auto change) { change(*app.state().settings.lock()); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
  } kept[] = {
      {"voting off", [&] { settings([](auto& s) { s.voting = false; }); },
       [&] { settings([](auto& s) { s.voting = true; }); }},
      {"folder not confirmed", [&] { settings([](auto& s) { s.game_confirmed = false; }); },
       [&] { settings([](auto& s) { s.game_confirmed = true; }); }},
      {"no script configuration", [&] { fs::rename(script, testing::with_suffix(script, ".off")); },
       [&] { fs::rename(testing::with_suffix(script, ".off"), script); }},
      {"no game", [&] { fs::rename(exe, testing::with_suffix(exe, ".off")); }, [&] { fs::rename(testing::with_suffix(exe, ".off"), exe); }},
      {"game running", [&] { processes.set_running({"witcher3.exe"}); }, [&] { processes.set_running({}); }},
      {"installing", [&] { app.state().installing = true; }, [&] { app.state().installing = false; }},
      {"unknown is not lost",
       [&] {
         // With the flush file absent and an action that only resembles the mod's, the probe can
         // tell neither present nor lost, and the guard must leave the files alone.
         fs::remove(*game_documents_dir() / "dx12user.settings");
         game_file("input.settings", "[Scene]\r\nIK_E=(Action=ZornivelLike)\r\n");
       },
       [&] {
         game_file("input.settings", kLostInput);
         game_file("dx12user.settings", kLostFlush);
       }},
  };
  for (const Case& c : kept) {
    c.arrange();
    // Read after the arranging, because the last case rewrites this file itself.
    const std::string before = input();
    EXPECT_FALSE(guard_game_config(app.state())) << c.name;
    EXPECT_EQ(input(), before) << c.name;
    // Undone before the next case, so that only one obstacle stands at a time.
    c.undo();
  }
  // Shows that the fixture itself permits the repair, so each refusal above came from its own
  // obstacle.
  EXPECT_TRUE(guard_game_config(app.state())) << "all allowed, and both lost";
}

TEST_F(ConfigGuard, LostBindingsOrFlushAreWrittenAgain) {
  EXPECT_TRUE(guard_game_config(app.state()));
  EXPECT_EQ(probe_game_config(false), (ProbeResult{true, true}));
  EXPECT_FALSE(guard_game_config(app.state())) << "nothing lost now";
  // The bindings are still in place; one lost part is enough to apply the configuration again.
  game_file("dx12user.settings", kLostFlush);
  EXPECT_TRUE(guard_game_config(app.state())) << "the flush line alone";
}

TEST_F(ConfigGuard, TellsThePageOfTheRunningClientOnlyInTheFirstRound) {
  configure("gog", false);
  // The option cannot be written while the client runs, so round after round meets the same
  // obstacle, yet only the first check may send the event.
  processes.set_running({"GalaxyClient.exe"});
  // The pauses of 20 and 60 seconds are cut to 1 ms so that many rounds fit into the wait.
  spawn_config_guard_task(app, {.first_pause = 1ms, .period = 1ms});
  ASSERT_TRUE(wait_for([&] { return game_checks() >= 6; })) << "rounds go on";
  EXPECT_EQ(events("launch-flag-needed"), std::vector<std::string>{R"({"client":"GOG Galaxy","store":"gog"})"});
  EXPECT_EQ(probe_game_config(false), (ProbeResult{true, true})) << "the rounds' configuration check";

  // With the client closed, a later round writes the option, and does so without a second event.
  processes.set_running({});
  ASSERT_TRUE(wait_for([&] { return option_written(); }));
  EXPECT_EQ(events("launch-flag-needed").size(), 1u);

  // The guard ends with its handle; the runtime goes on without it.
  app_holder.reset();
  const std::size_t checks = game_checks();
  // Fifty periods long: a living guard would have asked for the game again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(game_checks(), checks);
}

// A process list that breaks on its first uses, as a crashing tool would.
class BreakingProcesses final : public platform::Processes {
 public:
  // The inner list is borrowed and must outlive this object.
  explicit BreakingProcesses(platform::Processes& inner) : inner_(inner) {}
  platform::ProcessListing list_image(std::string_view image) override {
    // The old value is compared, so the calls that see 3, 2 and 1 throw, and from the fourth on
    // they are passed through.
    if (breaks_.fetch_sub(1) > 0) throw std::runtime_error("the process list broke");
    return inner_.list_image(image);
  }
  void end_image(std::string_view image, bool force) override { inner_.end_image(image, force); }
  std::optional<std::string> executable_path(std::string_view image) override { return inner_.executable_path(image); }

 private:
  platform::Processes& inner_;
  // Atomic because the guard's steps call from the threads of the blocking pool.
  std::atomic<int> breaks_{3};
};

TEST_F(ConfigGuard, AFailingStepIsLoggedAndTheNextRuns) {
  configure("gog", false);
  BreakingProcesses breaking(processes);
  platform::ScopedFacility<platform::Processes> use(breaking);
  spawn_config_guard_task(app, {.first_pause = 1ms, .period = 1ms});
  // The option can be written only by a check that ran after the throwing ones, so the loop
  // outlived them.
  EXPECT_TRUE(wait_for([&] { return option_written(); }));
  // Ends the guard while the breaking list is still in place, as its steps use that list.
  app_holder.reset();
}

TEST_F(ConfigGuard, SetupStartsTheGuard) {
  configure("gog", false);
  // A running client makes the first check visible as an event.
  processes.set_running({"GalaxyClient.exe"});
  ASSERT_TRUE(setup_app(app, false, true));
  // Only the check before the first pause notifies, so the wait need not outlast that pause.
  EXPECT_TRUE(wait_for([&] { return !events("launch-flag-needed").empty(); })) << "the first check runs at once";
  app_holder.reset();
}

}  // namespace
}  // namespace zv
