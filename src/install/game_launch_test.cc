/*
 * Checks how the game is started and what happens around the start: a Steam address or a direct
 * program start, the window stepping aside, the watcher waiting for the game's process, and an
 * update installed first or left to the background. Both fixtures put an app over a headless host
 * in a home with store clients; the second adds an installed voice mod 1.0 and a server offering
 * 1.1. Launch tests arrange disk and server, give the app its AppState, launch, then read the
 * host's recorded operations and events. Those records grow during a test, so loops use a fresh
 * host or a count taken beforehand.
 */
#include "install/game_launch.h"

#include <gtest/gtest.h>

#include "base/path_text.h"

#include <future>

#include "host/headless_host.h"
#include "install/pending_update.h"
#include "install/staging.h"
#include "release/stamp.h"
#include "install/swap.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/http_client.h"
#include "support/manual_clock.h"
#include "support/manual_task_clock.h"
#include "support/store_clients.h"
#include "support/test_release.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

constexpr std::string_view kWithOption = "steam://rungameid/292030";
constexpr std::string_view kAddingOption = "steam://run/292030//-debugscripts/";

// The game's folder in a home with the store clients, and the launcher's
// handle over a headless shell.
class GameLaunch : public testing::StoreClientsHome {
 protected:
  void SetUp() override {
    StoreClientsHome::SetUp();
    // `write` takes a path relative to the home's root. A launch refuses a game folder that lacks
    // this program file, as WithoutAGameFolderNothingStarts shows.
    write(fs::relative(text_path(game_dir()) / "bin/x64_dx12/witcher3.exe", root()), "exe");
  }
  // Gives the app its AppState, so it has to run before a launch. The HTTP client is null and
  // `game_confirmed` keeps its default: launches in this fixture are meant to finish without an
  // update. A given `game` replaces the home's own game folder.
  void start(const std::string& store, bool tray = false, std::optional<std::string> game = std::nullopt) {
    PersistedSettings settings = default_settings();
    settings.game_dir = game ? *game : game_dir();
    settings.store = store;
    settings.tray = tray;
    app.manage(std::make_unique<AppState>(nullptr, std::move(settings), Queue{}));
  }
  void write_account(int id, std::string_view launch_options) {
    write("Steam/userdata/" + std::to_string(id) + "/config/localconfig.vdf",
          testing::steam_localconfig(launch_options));
  }

  testing::ManualClock clock;  // outlives the handle's watcher threads
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 2}};
  // Declared last, so it is destroyed before the host, runtime and registry it was built on.
  App app{host, runtime, bodies};
};

// One account whose own launch options hold the option is enough for the plain address. With no
// such account, or with an account file that cannot be read, the address has to carry the option
// itself.
TEST_F(GameLaunch, SteamAddressAddsTheOptionUnlessASelectedAccountHasIt) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string_view address;
  };
  const std::vector<Case> cases = {
      {"no Steam accounts", [] {}, kAddingOption},
      {"account without the option", [this] { configure("steam", false); }, kAddingOption},
      {"account with the option", [this] { configure("steam", true); }, kWithOption},
      {"unreadable account file", [this] { break_configuration("steam"); }, kAddingOption},
      {"one of two accounts with the game has it",
       [this] {
         // Account 1 lacks the option and account 2 has it as its second word, so looking at one
         // account or one word would give the wrong address.
         write_account(1, "-dx11");
         write_account(2, "-skipintro -debugscripts");
       },
       kWithOption},
      {"only as part of a longer word", [this] { write_account(1, "-debugscriptsx"); }, kAddingOption},
  };
  for (const Case& c : cases) {
    // Each case starts without a Steam folder, so accounts written for the case before cannot
    // decide this one.
    fs::remove_all(steam_folder());
    c.arrange();
    EXPECT_EQ(steam_launch_address(), c.address) << c.what;
  }
}

TEST_F(GameLaunch, SteamInstallationIsStartedThroughSteamAndTheWindowStepsAside) {
  configure("steam", true);
  start("steam");
  Result<PlayResult> played = launch_game(app, clock);
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(json::compact(play_result_to_json(*played)), R"({"updated":null,"background":null})");
  const Ops ops = host.operations();
  // Only the first two operations are pinned: the address goes out before the window is minimised.
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "open_address " + std::string(kWithOption));
  EXPECT_EQ(ops[1], "minimise_window");
  EXPECT_TRUE(starter.starts().empty());
}

// An unknown or unset store is treated like GOG and Epic: the program itself is started, with the
// option as its argument.
TEST_F(GameLaunch, OtherStoresStartTheGameDirectlyInItsFolder) {
  for (const std::string store : {"gog", "epic", "unknown", ""}) {
    SCOPED_TRACE(store);
    // A fresh host and app for each store keep the recorded operations to one launch. The starter
    // belongs to the fixture and keeps its list, so that one is measured against `before`.
    testing::HeadlessHost store_host;
    App store_app{store_host, runtime, bodies};
    PersistedSettings settings = default_settings();
    settings.game_dir = game_dir();
    // The empty entry leaves the store at its default instead of storing an empty name.
    if (!store.empty()) settings.store = store;
    settings.tray = true;
    store_app.manage(std::make_unique<AppState>(nullptr, std::move(settings), Queue{}));
    const std::size_t before = starter.starts().size();

    ASSERT_TRUE(launch_game(store_app, clock));
    const auto starts = starter.starts();
    ASSERT_EQ(starts.size(), before + 1);
    const fs::path folder = text_path(game_dir()) / "bin" / "x64_dx12";
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(starts.back(), (platform::ProgramStart{folder / "witcher3.exe", {"-debugscripts"}, folder}));
    EXPECT_EQ(store_host.operations(), Ops{"hide_window"}) << "the tray setting hides the window";
  }
}

// Started directly or through Steam, a failed start says so in the
// launcher's words, with the system's after them.
TEST_F(GameLaunch, AFailedStartAnswersItsMessageAndLeavesTheWindow) {
  // `permission_denied` is errno 13, the number expected in the message below.
  starter.failure = std::make_error_code(std::errc::permission_denied);
  start("gog");
  Result<PlayResult> played = launch_game(app, clock);
  ASSERT_FALSE(played);
  // With position 0, `rfind` can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(played.error().rfind("Не вдалося запустити гру: ", 0), 0u) << played.error();
  EXPECT_NE(played.error().find("(os error 13)"), std::string::npos) << played.error();
  EXPECT_TRUE(host.operations().empty());

  testing::HeadlessHost steam_host;
  App steam_app{steam_host, runtime, bodies};
  PersistedSettings settings = default_settings();
  settings.game_dir = game_dir();
  settings.store = "steam";
  steam_app.manage(std::make_unique<AppState>(nullptr, std::move(settings), Queue{}));
  // A refused address is still recorded as an operation, so a list of exactly one entry means that
  // no window operation followed it.
  steam_host.refuse_addresses("Operation not supported");
  played = launch_game(steam_app, clock);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Не вдалося запустити гру: Operation not supported");
  const Ops ops = steam_host.operations();
  ASSERT_EQ(ops.size(), 1u) << "the window stays";
  EXPECT_EQ(ops[0].rfind("open_address steam://", 0), 0u);
}

// The missing program is noticed before any side effect: neither the starter nor the host has
// anything recorded.
TEST_F(GameLaunch, WithoutAGameFolderNothingStarts) {
  start("gog", false, (root() / "empty").string());
  Result<PlayResult> played = launch_game(app, clock);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), R"(У вибраній теці нема гри (bin\x64_dx12\witcher3.exe))");
  EXPECT_TRUE(starter.starts().empty());
  EXPECT_TRUE(host.operations().empty());
}

// A clock on which the game comes up at a given pause.
class GameStartsAt final : public InstallClock {
 public:
  GameStartsAt(platform::FakeProcesses& processes, std::size_t pause) : processes_(processes), at_(pause) {}
  // Time stands still here; the watcher is judged by the pauses it asks for.
  time_point now() override { return {}; }
  void pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    // The pause is recorded before the comparison, so `at_` counts from 1. With 3, the game comes
    // up during the third pause and the watcher finds it at its next look.
    if (pauses.size() == at_) processes_.set_running({"witcher3.exe"});
  }
  std::vector<std::chrono::milliseconds> pauses;

 private:
  platform::FakeProcesses& processes_;
  std::size_t at_;
};

// In the first run three waits of 2 s pass until the game is up, and the closing 3 s are the delay
// before the window moves. Both runs have the tray setting off, yet the second hides the window:
// the watcher goes by its own argument.
TEST_F(GameLaunch, WatcherStepsAsideThreeSecondsAfterTheGameAppears) {
  start("gog");
  GameStartsAt appears(processes, 3);
  watch_game_window(app, false, {}, appears);
  EXPECT_EQ(appears.pauses, (std::vector<std::chrono::milliseconds>{2s, 2s, 2s, 3s}));
  EXPECT_EQ(host.operations(), Ops{"minimise_window"});

  // Otherwise the game would still be running from the first watch and `at_once` would have
  // nothing to bring up.
  processes.set_running({});
  GameStartsAt at_once(processes, 1);
  watch_game_window(app, true, {}, at_once);
  EXPECT_EQ(at_once.pauses, (std::vector<std::chrono::milliseconds>{2s, 3s}));
  EXPECT_EQ(host.operations(), (Ops{"minimise_window", "hide_window"}));
}

// 90 pauses of 2 s make 180 s, so the watcher gives up after three minutes. It looks for the
// process once per pause and leaves the window alone.
TEST_F(GameLaunch, WatcherGivesUpAfterNinetyChecks) {
  start("gog");
  watch_game_window(app, true, {}, clock);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(90, 2s));
  EXPECT_EQ(processes.listed(), std::vector<std::string>(90, "witcher3.exe"));
  EXPECT_TRUE(host.operations().empty());
}

// The text goes out as one JSON string: quotes and the line break become escapes, while Cyrillic
// letters stay as they are.
TEST(TextEvents, PayloadIsOneJsonStringAndTheNameIsChecked) {
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 1}};
  App app{host, runtime, bodies};
  ASSERT_TRUE(emit_text_event(app, "toast", "рядок \"один\"\nі два"));
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "toast");
  EXPECT_EQ(host.events()[0].payload, R"("рядок \"один\"\nі два")");

  // Letters beyond ASCII and digits pass, and so do the separators - / : and _.
  for (const char* name : {"pair-error", "a/b:c_d", "подія2", "bg-update"})
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  // The last name is a byte that cannot occur in UTF-8 text, so it is refused for its encoding and
  // not for a forbidden character.
  for (const char* name : {"toast!", "two words", "a.b", "\xFF"}) {
    EXPECT_FALSE(emit_text_event(app, name, "x")) << name;
  }
  EXPECT_EQ(host.events().size(), 1u) << "an invalid name sends nothing";
}

// 200 * 1024 * 1024 = 209715200 bytes. The limit is inclusive: exactly that size is still waited
// for, one byte more is not.
TEST(PlayRule, UpdatesUpTo200MiBAreWaitedFor) {
  EXPECT_TRUE(updates_before_start(0));
  EXPECT_TRUE(updates_before_start(209'715'199));
  EXPECT_TRUE(updates_before_start(209'715'200));
  EXPECT_FALSE(updates_before_start(209'715'201));
}

// A confirmed GOG installation with the voice copy 1.0 and automatic updates
// on; the release 1.1 on the test release server.
class PlayUpdate : public testing::StoreClientsHome {
 protected:
  void SetUp() override {
    StoreClientsHome::SetUp();
    game = game_dir();
    write(fs::relative(game / "bin/x64_dx12/witcher3.exe", root()), "MZ");
    voice = testing::make_component("voice", "modZornivel", "1.0", {testing::served_file(server, "a.txt", "voice a")});
    // Version 1.0 is really installed, so its stamp and files exist on disk. Only then does
    // `voice` become the 1.1 that `start` publishes; the path a.txt stays while its content
    // changes, so the update has one file to download.
    ASSERT_TRUE(install_component(*http, game, voice, {}, std::nullopt));
    voice.version = "1.1";
    voice.files[0] = testing::served_file(server, "a.txt", "voice a, anew");
  }
  // Publishes `voice` as it stands at the call, so a test that alters the component must do it
  // first. `change` is a plain function pointer, which means a lambda passed here cannot capture
  // anything.
  void start(void (*change)(PersistedSettings&) = [](PersistedSettings&) {}) {
    server.put("/manifest.json", testing::manifest_text({voice}));
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.store = "gog";
    settings.game_confirmed = true;
    settings.auto_update = true;
    settings.channel = "stable";
    settings.manifest_url = server.url("/manifest.json");
    change(settings);
    app.manage(std::make_unique<AppState>(http, std::move(settings), Queue{}));
  }
  // A voice bank rebuilt from the game's own by a patch declared `patch_size`
  // bytes long; the bank itself is `size` bytes.
  FileEntry patched_from_game(std::uint64_t patch_size, std::uint64_t size = 10) {
    FileEntry entry;
    entry.path = "content/uapc.w3speech";
    entry.size = size;
    entry.sha256 = std::string(64, 'a');
    // `SetUp` writes no such game file, so no cached digest can select a patch and the estimate
    // falls back to the largest one, here the only one.
    entry.from_game = "content/content0/plpc.w3speech";
    entry.patches =
        std::vector<Patch>{{std::string(64, 'b'), server.url("/patches/ua"), patch_size, std::string(64, 'c')}};
    return entry;
  }
  Result<PlayResult> play() { return launch_game(app, watch, poll); }

  std::vector<std::string> names() const {
    std::vector<std::string> sent;
    for (const auto& event : host.events()) sent.push_back(event.name);
    return sent;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> sent;
    for (const auto& event : host.events()) {
      // A toast's payload is a bare JSON string with no fields, so only progress events are asked
      // for a phase.
      if (event.name == "install-progress")
        sent.push_back(json::Document::parse(event.payload)["phase"].get<std::string>());
    }
    return sent;
  }
  // Needs an installed copy with a stamp, which `SetUp` provides.
  std::string live_version() const { return read_mod_stamp(game, "modZornivel")->version; }
  // Exactly one start: a second one fails the check just as none does.
  bool game_started() const { return starter.starts().size() == 1; }

  fs::path game;
  Component voice;
  testing::ReleaseServer server;
  std::shared_ptr<HttpClient> http = *HttpClient::create({});
  testing::ManualClock watch;
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  App app{host, runtime, bodies};
  testing::ManualTaskClock poll;
};

TEST_F(PlayUpdate, WithoutItsPreconditionsNothingIsFetchedAndTheGameStartsAtOnce) {
  struct Case {
    const char* what;
    void (*change)(PersistedSettings&);
    bool game_runs;
  };
  const std::vector<Case> cases = {
      {"automatic updates off", [](PersistedSettings& s) { s.auto_update = false; }, false},
      {"game folder not confirmed", [](PersistedSettings& s) { s.game_confirmed = false; }, false},
      {"game already running", [](PersistedSettings&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::HeadlessHost case_host;
    App case_app{case_host, runtime, bodies};
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.store = "gog";
    settings.game_confirmed = true;
    settings.manifest_url = server.url("/manifest.json");
    c.change(settings);
    case_app.manage(std::make_unique<AppState>(http, std::move(settings), Queue{}));
    // The process list belongs to the fixture, so it is set in every round, to empty as well.
    processes.set_running(c.game_runs ? std::vector<std::string>{"witcher3.exe"} : std::vector<std::string>{});
    // `SetUp` has already downloaded 1.0 from this server, so the count is compared with this
    // value and not with zero.
    const int requests = server.total_requests();
    const std::size_t starts = starter.starts().size();

    Result<PlayResult> played = launch_game(case_app, watch, poll);
    ASSERT_TRUE(played) << played.error();
    EXPECT_EQ(*played, PlayResult{});
    EXPECT_EQ(server.total_requests(), requests) << "no manifest is fetched";
    EXPECT_EQ(starter.starts().size(), starts + 1);
    EXPECT_EQ(live_version(), "1.0");
  }
}

TEST_F(PlayUpdate, ASmallUpdateIsInstalledBeforeTheStart) {
  start();
  // Checked at the moment of the start: a look after the launch could not tell an update made
  // before it from one made just after.
  starter.on_start = [this](const platform::ProgramStart&) { EXPECT_EQ(live_version(), "1.1"); };
  Result<PlayResult> played = play();
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(json::compact(play_result_to_json(*played)), R"({"updated":"1.1","background":null})");
  EXPECT_TRUE(game_started());
  EXPECT_EQ(slurp(game / "mods/modZornivel/a.txt"), "voice a, anew");
  // The next line subtracts 2 from an unsigned size, which would wrap around on a shorter list.
  ASSERT_GE(phases().size(), 2u);
  EXPECT_EQ(phases()[phases().size() - 2], "configure");
  EXPECT_EQ(phases().back(), "done");
  EXPECT_FALSE(app.state().installing);
}

// Runs the same update at the limit and one byte above it. `auto_update` is not set here, so both
// rounds rely on its default being on.
TEST_F(PlayUpdate, TheEstimateDecidesBetweenWaitingAndTheBackgroundAtTheLimit) {
  for (const std::uint64_t estimate : {kForegroundUpdateLimit, kForegroundUpdateLimit + 1}) {
    SCOPED_TRACE(estimate);
    testing::HeadlessHost case_host;
    App case_app{case_host, runtime, bodies};
    Component release = voice;
    // a.txt has the content already installed with 1.0 and costs nothing, so the estimate is the
    // declared patch size alone.
    release.files = {testing::served_file(server, "a.txt", "voice a"), patched_from_game(estimate)};
    EXPECT_EQ(pending_download_size(game, {release}), estimate);
    server.put("/manifest.json", testing::manifest_text({release}));
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.store = "gog";
    settings.game_confirmed = true;
    settings.channel = "stable";
    settings.manifest_url = server.url("/manifest.json");
    case_app.manage(std::make_unique<AppState>(http, std::move(settings), Queue{}));
    std::promise<void> ended;  // the update fails: the patch is nowhere to be had
    // A foreground failure ends in a toast, a background one in a `bg-update` with the state
    // `error`; either releases the wait below. The wait is needed because the background update
    // may still be running when the launch returns.
    const int listener = case_host.subscribe([&ended](const testing::HeadlessHost::Event& event) {
      if (event.name == "toast" ||
          (event.name == "bg-update" && event.payload.find(R"("state":"error")") != std::string::npos)) {
        ended.set_value();
      }
    });
    const std::size_t starts = starter.starts().size();

    Result<PlayResult> played = launch_game(case_app, watch, poll);
    ASSERT_TRUE(played) << played.error();
    EXPECT_EQ(starter.starts().size(), starts + 1) << "the game starts either way";
    ASSERT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    // The listener refers to `ended`, which is destroyed before this round's app and host, so it
    // has to be detached first.
    case_host.unsubscribe(listener);
    std::vector<std::string> sent;
    for (const auto& event : case_host.events()) sent.push_back(event.name);
    if (estimate == kForegroundUpdateLimit) {
      // A failed update does not make the launch fail; it only leaves both fields of the result
      // empty.
      EXPECT_EQ(*played, PlayResult{});
      EXPECT_EQ(sent.back(), "toast") << "the update ran in the foreground and failed";
    } else {
      EXPECT_EQ(*played, (PlayResult{std::nullopt, "1.1"}));
      // The background branch reports through `bg-update` alone, so the page gets no
      // `install-progress` for it.
      EXPECT_EQ(sent.front(), "bg-update");
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "install-progress"), 0);
    }
    EXPECT_FALSE(case_app.state().installing) << "the flag is given back by whichever branch ran";
  }
}

TEST_F(PlayUpdate, AReadyStagedCopyCostsNothingAndIsOnlySwappedIn) {
  const ProgressSink unseen = [](const InstallProgress&) {};
  ASSERT_TRUE(stage_component(*http, game, voice, std::nullopt, unseen));
  EXPECT_EQ(pending_download_size(game, {voice}), 0u);
  // With the file gone from the server, the launch can succeed only by using the staged copy.
  server.remove("/files/" + voice.files[0].sha256);
  start();
  // Taken after staging, so the download made there is not counted against the launch.
  const int requests = server.total_requests();
  // A background update that ended quietly left its copy staged and `ready`.
  app.state().bg.lock()->state = "ready";
  app.state().bg.lock()->version = "1.1";

  Result<PlayResult> played = play();
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(*played, (PlayResult{"1.1", std::nullopt}));
  EXPECT_EQ(live_version(), "1.1");
  EXPECT_EQ(server.total_requests(), requests + 1) << "the manifest alone";
  EXPECT_EQ(phases(), (std::vector<std::string>{"configure", "done"})) << "nothing is staged";
  // Swapping the copy in uses up `ready`: the state returns to `idle`, while the version stays.
  EXPECT_EQ(app.state().bg.copy(), (BackgroundUpdate{"idle", "1.1", std::nullopt}));
  EXPECT_EQ(names(), (std::vector<std::string>{"install-progress", "install-progress", "bg-update"}));
  EXPECT_TRUE(game_started());
}

TEST_F(PlayUpdate, TooLittleSpaceIsAToastAndTheGameStillStarts) {
  // The two sizes pull apart on purpose. The download is only 13 bytes for a.txt and 10 for the
  // patch, so the update is waited for, but the finished bank claims 2^60 bytes, which the disk
  // cannot hold.
  voice.files.push_back(patched_from_game(10, std::uint64_t{1} << 60));
  start();
  Result<PlayResult> played = play();
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(*played, PlayResult{});
  EXPECT_TRUE(game_started());
  EXPECT_EQ(live_version(), "1.0");
  // No staging phase is reported, yet the progress is still closed with `done`.
  EXPECT_EQ(phases(), std::vector<std::string>{"done"});
  ASSERT_EQ(names().back(), "toast");
  EXPECT_EQ(host.events().back().payload,
            R"("Не вдалося оновити мод: замало місця на диску. Запускаю з поточною версією")");
  EXPECT_FALSE(app.state().installing);
}

}  // namespace
}  // namespace zv
