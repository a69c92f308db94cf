/*
 * Runs background updates of mod components end to end, with real files in a temporary home, a
 * test release server, faked processes, a hand-driven clock and a host that records events and
 * notifications. The fixture installs two components at 1.0 and offers 1.1, so an update has to
 * stage the new copies, wait while the game runs and then swap them in. A test waits until the
 * clock has recorded a sleep, changes the surroundings while the update is parked there, and
 * finishes the sleep so that the update looks again. Outcomes are read from the app state, the
 * recorded events and the stamps on disk.
 */
#include "install/update_in_background.h"

#include <gtest/gtest.h>

#include <future>

#include "host/headless_host.h"
#include "install/staging.h"
#include "release/stamp.h"
#include "install/swap.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "platform/files.h"
#include "release/mod_folders.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/http_client.h"
#include "support/manual_task_clock.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::served_file;
using Names = std::vector<std::string>;

constexpr std::string_view kGameSettings = "[Localization]\nRequestedSpeechLanguage=EN\n";
const std::string kDownloading = "Веларин: Завантажую оновлення мода 1.1 у фоні. Встановлю, коли гра буде закрита.";
const std::string kDone = "Веларин: Мод оновлено до 1.1. Можна грати!";

// Carries the coroutine's result to a blocking test thread. Both parameters are taken by value, so
// the coroutine frame owns them: start() returns and drops its own pointer while the update may
// still be running.
Task<void> settle(Task<Status> update, std::shared_ptr<std::promise<Status>> done) {
  done->set_value(co_await std::move(update));
}

// A game with both components installed at 1.0 and the release 1.1 of each on
// the test release server; the game runs until a test lets it exit.
class BackgroundUpdateRun : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    write("game/bin/x64_dx12/witcher3.exe", "MZ");
    write("home/Documents/The Witcher 3/dx12user.settings", kGameSettings);
    voice = testing::make_component("voice", "modZornivel", "1.0",
                                    {served_file(server, "a.txt", "voice a"), served_file(server, "b.txt", "voice b")});
    video = testing::make_component("video", "modZornivelVideo", "1.0", {served_file(server, "v.txt", "video v")});
    // The installs have to come before the edits below, because the same two objects are then
    // turned into release 1.1 while the disk keeps 1.0.
    ASSERT_TRUE(install_component(*http, game, voice, {}, std::nullopt));
    ASSERT_TRUE(install_component(*http, game, video, {}, std::nullopt));
    voice.version = video.version = "1.1";
    // Only b.txt changes in the voice component; a.txt has the same content in both releases.
    voice.files[1] = served_file(server, "b.txt", "voice b, anew");
    video.files[0] = served_file(server, "v.txt", "video v, anew");

    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.game_confirmed = true;
    app.manage(std::make_unique<AppState>(http, settings, Queue{}));
    // The game counts as running from the start, so a test that wants an immediate swap clears
    // this before it starts the update.
    processes.set_running({"witcher3.exe"});
  }

  // The update started as a starter starts it, with the flag taken.
  std::future<Status> start(std::vector<Component> components) {
    std::optional<InstallingHold> hold = InstallingHold::take(app.state());
    EXPECT_TRUE(hold);
    // Read here because the call below moves the components away.
    std::string version = headline_version(components);
    auto done = std::make_shared<std::promise<Status>>();
    std::future<Status> ended = done->get_future();
    runtime.spawn(settle(
        background_update(app, std::move(*hold), {game, std::move(components), std::move(version)}, clock), done));
    return ended;
  }
  // The limit turns an update that hangs into a failed test instead of a blocked run. get()
  // empties the future, so this can be called once for each started update.
  static Status finished(std::future<Status>& ended) {
    if (ended.wait_for(60s) != std::future_status::ready) return fail("the update did not end");
    return ended.get();
  }
  // Flattens the recorded events so that a test can compare the whole sequence: a `bg-update`
  // whose payload has the state "ready" becomes "bg-update ready", and other events keep their
  // bare name. An unexpected event of whatever kind therefore breaks the comparison.
  Names events() const {
    Names names;
    for (const auto& event : host.events()) {
      if (event.name == "bg-update") {
        names.push_back("bg-update " + json::Document::parse(event.payload)["state"].get<std::string>());
      } else {
        names.push_back(event.name);
      }
    }
    return names;
  }
  Names notifications() const {
    Names shown;
    for (const std::string& op : host.operations()) {
      // The prefix is seven characters long, so what remains is the notification text alone.
      if (op.starts_with("notify ")) shown.push_back(op.substr(7));
    }
    return shown;
  }
  // Reads the version from the stamp of the live copy, not from the app state, so it shows what a
  // swap really did. A copy without a stamp gives "none", which fails a comparison with a version
  // instead of dereferencing nothing.
  std::string live_version(std::string_view dir) const {
    std::optional<Stamp> stamp = read_mod_stamp(game, dir);
    return stamp ? stamp->version : "none";
  }
  std::string game_settings() const { return slurp(root() / "home/Documents/The Witcher 3/dx12user.settings"); }

  fs::path game;
  Component voice, video;
  testing::ReleaseServer server;
  std::shared_ptr<HttpClient> http = *HttpClient::create({});
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes{processes};
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  // Members are constructed in declaration order, so the host, the runtime and the registry that
  // the app is built from stand above it.
  App app{host, runtime, bodies};
  testing::ManualTaskClock clock;
};

TEST_F(BackgroundUpdateRun, StagesWhileTheGameRunsAndSwapsOnceItHasExited) {
  std::future<Status> ended = start({voice, video});

  // A recorded sleep means that staging is over and the update is waiting for the game, so the
  // checks below do not race with it. The count is cumulative, hence 2 after the next check.
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update ready"}));
  EXPECT_EQ(notifications(), Names{kDownloading});
  EXPECT_EQ(app.state().bg.copy(), (BackgroundUpdate{"ready", "1.1", std::nullopt}));
  EXPECT_FALSE(app.state().installing) << "the flag is free while the update waits for the game";
  EXPECT_TRUE(is_staged_copy_ready(game, voice));
  EXPECT_TRUE(is_staged_copy_ready(game, video));
  EXPECT_EQ(live_version("modZornivel"), "1.0") << "nothing is swapped while the game runs";
  EXPECT_EQ(game_settings(), kGameSettings);

  clock.finish_next();  // the game still runs at the next check
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  // The exit has to be set before the sleep is finished; the other way round, the woken update
  // could still see the game and go to sleep a third time.
  processes.set_running({});
  clock.finish_next();
  ASSERT_TRUE(finished(ended));

  // One sleep came before each of the two repeated looks at the game. The clock is driven by hand,
  // so the 40 seconds do not really pass.
  EXPECT_EQ(clock.asked(), (std::vector<std::chrono::steady_clock::duration>{20s, 20s}));
  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update ready", "bg-update idle", "components-changed"}))
      << "the background sends no install-progress";
  EXPECT_EQ(notifications(), (Names{kDownloading, kDone}));
  EXPECT_EQ(app.state().bg.copy(), (BackgroundUpdate{"idle", "1.1", std::nullopt})) << "the version stays";
  EXPECT_EQ(live_version("modZornivel"), "1.1");
  EXPECT_EQ(live_version("modZornivelVideo"), "1.1");
  EXPECT_EQ(slurp(game / "mods/modZornivel/b.txt"), "voice b, anew");
  EXPECT_NE(game_settings(), kGameSettings) << "the voice update configures the game";
  EXPECT_FALSE(app.state().installing);
  // The last event carries the component list as an array, with the voice first, and it already
  // shows the new version.
  const json::Document changed = json::Document::parse(host.events().back().payload);
  ASSERT_TRUE(changed.is_array());
  EXPECT_EQ(changed[0]["id"], "voice");
  EXPECT_EQ(changed[0]["version"], "1.1");
}

// The clips are staged by hand and the game is closed beforehand, so the update has nothing to
// fetch and nothing to wait for.
TEST_F(BackgroundUpdateRun, CopiesStagedEarlierAreNotAnnouncedAsADownloadAndAnExitedGameSwapsAtOnce) {
  const ProgressSink unseen = [](const InstallProgress&) {};
  ASSERT_TRUE(stage_component(*http, game, video, std::nullopt, unseen));
  processes.set_running({});
  // Counted after the staging by hand, so that an equal count at the end proves the update itself
  // sent no request.
  const int before = server.total_requests();
  std::future<Status> ended = start({video});
  ASSERT_TRUE(finished(ended));
  EXPECT_EQ(server.total_requests(), before);
  EXPECT_TRUE(clock.asked().empty()) << "no wait when the game is not running";
  // The state still passes through downloading and ready; only the download notification is left
  // out.
  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update ready", "bg-update idle", "components-changed"}));
  EXPECT_EQ(notifications(), Names{kDone});
  EXPECT_EQ(live_version("modZornivelVideo"), "1.1");
  EXPECT_EQ(game_settings(), kGameSettings) << "an update of the clips alone leaves the game's configuration";
}

TEST_F(BackgroundUpdateRun, AFlagTakenWhenTheGameExitsEndsTheUpdateQuietly) {
  std::future<Status> ended = start({voice, video});
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  // Held by the test across the game's exit. The woken update finds the flag taken and ends with
  // success, without a swap, a further event or a notification.
  std::optional<InstallingHold> apply = InstallingHold::take(app.state());
  ASSERT_TRUE(apply) << "another operation may take the flag while the update waits";
  processes.set_running({});
  clock.finish_next();
  ASSERT_TRUE(finished(ended));

  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update ready"}));
  EXPECT_EQ(notifications(), Names{kDownloading});
  EXPECT_EQ(app.state().bg.copy().state, "ready");
  EXPECT_TRUE(is_staged_copy_ready(game, voice)) << "the copies stay staged for the next apply";
  EXPECT_EQ(live_version("modZornivel"), "1.0");
  // Gives the flag back; from here the test plays the part of the other operation step by step.
  apply.reset();

  // The holder swapped one copy in; the record follows once none is left.
  ASSERT_TRUE(swap_mod_folder(game, "modZornivel"));
  // settle_ready_state is given no component list, so the manifest of 1.1 is put into the app
  // state before the first call.
  Manifest held;
  held.version = "1.1";
  held.components = {voice, video};
  *app.state().manifest.lock() = std::make_shared<const Manifest>(held);
  settle_ready_state(app, game);
  EXPECT_EQ(app.state().bg.copy().state, "ready") << "the clips' copy is still waiting";
  ASSERT_TRUE(swap_mod_folder(game, "modZornivelVideo"));
  // With no staged copy left, the same call now moves the record to idle, keeps the version and
  // sends the event.
  settle_ready_state(app, game);
  EXPECT_EQ(app.state().bg.copy(), (BackgroundUpdate{"idle", "1.1", std::nullopt}));
  EXPECT_EQ(events().back(), "bg-update idle");
}

TEST_F(BackgroundUpdateRun, AStagedCopyThatVanishedIsSkippedAndTheVoiceStillConfiguresTheGame) {
  std::future<Status> ended = start({voice, video});
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  // Removed while the update sleeps, so a copy that was ready at staging time is gone when the
  // swap comes.
  fs::remove_all(staging_folder(game, "modZornivel"));
  processes.set_running({});
  clock.finish_next();
  ASSERT_TRUE(finished(ended));

  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update ready", "bg-update idle", "components-changed"}));
  EXPECT_EQ(notifications(), (Names{kDownloading, kDone}));
  // The lost copy is no error: its component stays at 1.0, the other one moves to 1.1, and the
  // update still reports that it is done.
  EXPECT_EQ(live_version("modZornivel"), "1.0");
  EXPECT_EQ(live_version("modZornivelVideo"), "1.1");
  // The voice belongs to this update, and that is enough to configure the game even though its
  // copy was not swapped. The update of the clips alone, tested above, leaves the settings as they
  // were.
  EXPECT_NE(game_settings(), kGameSettings);
}

TEST_F(BackgroundUpdateRun, AFailingSecondComponentKeepsTheFirstStagedAndIsReportedByTheStarter) {
  // Files are served under their SHA-256, so this takes away the 1.1 clip only; the voice can
  // still be downloaded.
  server.remove("/files/" + video.files[0].sha256);
  std::promise<void> reported;
  // This test spawns run_background_update directly, without settle, so the error event is its
  // signal to go on. A promise can be set only once, so a second error event would make set_value
  // throw.
  const int listener = host.subscribe([&reported](const testing::HeadlessHost::Event& event) {
    if (event.name == "bg-update" && event.payload.find(R"("state":"error")") != std::string::npos)
      reported.set_value();
  });
  std::optional<InstallingHold> hold = InstallingHold::take(app.state());
  ASSERT_TRUE(hold);
  runtime.spawn(run_background_update(app, std::move(*hold), {game, {voice, video}, "1.1"}, clock));
  ASSERT_EQ(reported.get_future().wait_for(60s), std::future_status::ready);
  // The listener refers to the local promise and must be gone before that promise is destroyed.
  host.unsubscribe(listener);

  const BackgroundUpdate bg = app.state().bg.copy();
  EXPECT_EQ(bg.state, "error");
  EXPECT_EQ(bg.version, "1.1");
  EXPECT_NE(bg.error.value_or("").find("404"), std::string::npos) << bg.error.value_or("");
  EXPECT_EQ(events(), (Names{"bg-update downloading", "bg-update error"}));
  EXPECT_FALSE(app.state().installing);
  // The voice comes first in the list and was fully staged before the clips failed; that work is
  // kept.
  EXPECT_TRUE(is_staged_copy_ready(game, voice));
  EXPECT_FALSE(is_staged_copy_ready(game, video));
  EXPECT_EQ(live_version("modZornivel"), "1.0");
  EXPECT_EQ(live_version("modZornivelVideo"), "1.0");
  // No sleep was asked for: the failure ended the update before it began to wait for the game.
  EXPECT_TRUE(clock.asked().empty());
}

TEST_F(BackgroundUpdateRun, StagingWhileTheGameRunsNeverWritesThroughALinkIntoTheLiveCopyOrTheGameTree) {
  // An earlier staging run left b.txt linked to the live copy's file, which
  // the game tree links too; the release changes it.
  const fs::path live_b = game / "mods/modZornivel/b.txt";
  const fs::path in_game = game / "content/content0/b.txt";
  fs::create_directories(in_game.parent_path());
  // A true result here would be an error, so the assertion means that the link or copy was made.
  ASSERT_FALSE(platform::link_or_copy(live_b, in_game));
  fs::create_directories(staging_folder(game, "modZornivel"));
  // With hard links, the staged, live and game-tree names share one set of bytes. Staging that
  // opened b.txt and wrote in place would change all three at once, under a running game.
  ASSERT_FALSE(platform::link_or_copy(live_b, staging_folder(game, "modZornivel") / "b.txt"));
  // The file is offered as a single part instead of by its whole-file URL, so this download goes
  // by way of the parts. The part covers the whole file, with the same size and digest.
  voice.files[1].url.reset();
  voice.files[1].parts =
      std::vector<Part>{{server.url("/files/" + voice.files[1].sha256), voice.files[1].size, voice.files[1].sha256}};

  std::future<Status> ended = start({voice});
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  EXPECT_EQ(slurp(live_b), "voice b");
  EXPECT_EQ(slurp(in_game), "voice b");
  EXPECT_EQ(slurp(staging_folder(game, "modZornivel") / "b.txt"), "voice b, anew");
  processes.set_running({});
  clock.finish_next();
  ASSERT_TRUE(finished(ended));
  EXPECT_EQ(slurp(live_b), "voice b, anew");
  // The swap gives the live folder the new file, while the name in the game tree keeps the old
  // bytes; a swap that wrote into the linked file would have changed both.
  EXPECT_EQ(slurp(in_game), "voice b");
}

}  // namespace
}  // namespace zv
