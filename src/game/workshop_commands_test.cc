/*
 * Drives the `workshop_unsubscribe` command from end to end: a call goes through the dispatcher
 * into the registered command bodies, and the JSON answer comes back through a promise. Registry,
 * process list and child runner are fakes installed before the app is built, so a test sets the
 * Steam folder, the running game and the child's output by hand. The tests then compare three
 * things: the answer to the page, the ids passed to the child run, and the settings left in the
 * app's state or in the config file.
 */
#include "game/workshop_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "game/game_commands.h"
#include "host/headless_host.h"
#include "platform/facility.h"
#include "platform/fake/child_runner_fake.h"
#include "platform/fake/processes_fake.h"
#include "platform/fake/registry_fake.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using Ids = std::vector<std::string>;

// Gives each test two Steam libraries under one temporary root: "lib", which holds the game, and
// "steam", which the registry names as Steam's own folder.
class WorkshopUnsubscribe : public testing::TempHome {
 protected:
  // The base class goes first because root() and write() belong to its temporary home. The state
  // is handed to the app last, once its settings name the game folder.
  void SetUp() override {
    TempHome::SetUp();
    registry_.set_string(platform::RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath",
                         (root() / "steam").string());
    fs::create_directories(root() / "steam/steamapps");
    // write() takes paths relative to the root, hence the fs::relative around an absolute path.
    write(fs::relative(game() / "bin/x64_dx12/witcher3.exe", root()), "");
    write(fs::relative(game() / "bin/x64_dx12/steam_api64.dll", root()), "");
    register_game_commands(bodies);
    PersistedSettings settings = default_settings();
    settings.game_dir = game().string();
    app.manage(std::make_unique<AppState>(nullptr, settings, Queue{}));
  }
  fs::path game() const { return root() / "lib/steamapps/common/The Witcher 3"; }
  // Plants what marks an item as a copy of a component: a speech file for "voice", a mod folder
  // for "video". Another component name creates nothing.
  void copy(const std::string& library, const std::string& id, const std::string& component) const {
    const fs::path item = root() / library / "steamapps/workshop/content/292030" / id;
    if (component == "voice") write(fs::relative(item / "content/plpc.w3speech", root()), "");
    if (component == "video") fs::create_directories(item / "mods/modZornivelVideo");
  }
  // Blocks until the command has answered, so the lambda may hold `answer` by reference. The
  // promise takes one value; a second answer would throw.
  std::pair<bool, json::Document> call() {
    std::promise<std::pair<bool, std::string>> answer;
    dispatch_call(app, Call{"workshop_unsubscribe", "{}", Responder([&](bool ok, std::string json) {
                              answer.set_value({ok, std::move(json)});
                            })});
    auto [ok, text] = answer.get_future().get();
    return {ok, json::Document::parse(text)};
  }
  // Skips the first two arguments, the mode switch and the library path, and keeps the ids. at(0)
  // throws when no child was started.
  Ids passed_ids() const {
    const std::vector<std::string> args = runner_.requests().at(0).args;
    return Ids(args.begin() + 2, args.end());
  }

  // Members are destroyed in reverse order, so the app and its runtime go before the fakes they
  // use. Each facility guard likewise goes before its fake.
  platform::FakeRegistry registry_;
  platform::ScopedFacility<platform::Registry> registry_installed_{registry_};
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> processes_installed_{processes_};
  platform::FakeChildRunner runner_;
  platform::ScopedFacility<platform::ChildRunner> runner_installed_{runner_};
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  App app{host, runtime, bodies};
};

TEST_F(WorkshopUnsubscribe, WithoutCopiesNoChildIsStarted) {
  auto [ok, answer] = call();
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["done"], json::Document::array());
  EXPECT_EQ(answer["error"], nullptr);
  EXPECT_EQ(answer["components"].size(), 2u);
  // Looking up members by key says nothing about their order, so the start of the compact text is
  // compared: rfind from position 0 finds only a prefix.
  EXPECT_EQ(json::compact(answer).rfind(R"({"done":[],"error":null,"components":[)", 0), 0u);
  EXPECT_TRUE(runner_.requests().empty());
}

// Item 111 is done, 222 was off before and 333 fails. Voice then has no copy left that is not off
// and is acknowledged; video still has 333 and is not.
TEST_F(WorkshopUnsubscribe, RemembersWhatWasDoneAndAcknowledgesFinishedComponents) {
  copy("lib", "111", "voice");
  copy("steam", "111", "voice");  // the same item in a second library
  copy("steam", "222", "voice");
  copy("steam", "333", "video");
  // The lock lives until the end of this statement, so the command can take it afterwards.
  app.state().settings.lock()->workshop_off = {"222"};
  runner_.result.output = "ok 111\nfail 333 2\n";

  auto [ok, answer] = call();
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(passed_ids(), (Ids{"111", "333"})) << "once each, without the ids already off";
  EXPECT_EQ(answer["done"], json::Document::array({"111"}));
  EXPECT_EQ(answer["error"], "Steam не відписав 333 (код 2)");
  const PersistedSettings settings = settings_snapshot(app.state());
  // A newly done id is appended behind those already stored.
  EXPECT_EQ(settings.workshop_off, (Ids{"222", "111"}));
  EXPECT_EQ(settings.acks, (std::map<std::string, Ids>{{"voice", {"workshop"}}}));
  EXPECT_NE(slurp(config_path()).find(R"("111")"), std::string::npos) << "saved";
}

TEST_F(WorkshopUnsubscribe, ComponentWithoutCopiesIsAcknowledgedToo) {
  copy("steam", "111", "voice");
  // A skipped id counts as done just like an "ok" one. Voice is thus finished, and video, which
  // never had a copy, is acknowledged with it.
  runner_.result.output = "skip 111\n";
  ASSERT_TRUE(call().first);
  EXPECT_EQ(settings_snapshot(app.state()).acks,
            (std::map<std::string, Ids>{{"voice", {"workshop"}}, {"video", {"workshop"}}}));

  // This output would give an error if a child ran again. The request count staying at 1 shows
  // that the stored id left nothing to run for.
  runner_.result.output = "fail 111 2\n";
  ASSERT_TRUE(call().first);
  EXPECT_EQ(runner_.requests().size(), 1u) << "an id done is never offered again";
}

TEST_F(WorkshopUnsubscribe, RefusesWithoutAGameOrWhileItRuns) {
  copy("steam", "111", "voice");
  processes_.running = {"witcher3.exe"};
  auto [running_ok, running] = call();
  EXPECT_FALSE(running_ok);
  EXPECT_EQ(running, "Закрий гру: тоді лаунчер відпише тебе від копії зі Steam Workshop");

  // The fake still lists the game as running, so this answer also shows that the missing folder is
  // reported first.
  app.state().settings.lock()->game_dir.reset();
  auto [no_game_ok, no_game] = call();
  EXPECT_FALSE(no_game_ok);
  EXPECT_EQ(no_game, "Спершу вкажи теку з грою");
  EXPECT_TRUE(runner_.requests().empty());
}

}  // namespace
}  // namespace zv
