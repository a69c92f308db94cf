#include "install/game_launch.h"

#include <gtest/gtest.h>

#include "host/headless_host.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "support/manual_clock.h"
#include "support/store_clients.h"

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
    write(fs::relative(fs::path(game_dir()) / "bin/x64_dx12/witcher3.exe", root()), "exe");
  }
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
  App app{host, runtime, bodies};
};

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
         write_account(1, "-dx11");
         write_account(2, "-skipintro -debugscripts");
       },
       kWithOption},
      {"only as part of a longer word", [this] { write_account(1, "-debugscriptsx"); }, kAddingOption},
  };
  for (const Case& c : cases) {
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
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "open_address " + std::string(kWithOption));
  EXPECT_EQ(ops[1], "minimise_window");
  EXPECT_TRUE(starter.starts().empty());
}

TEST_F(GameLaunch, OtherStoresStartTheGameDirectlyInItsFolder) {
  for (const std::string store : {"gog", "epic", "unknown", ""}) {
    SCOPED_TRACE(store);
    testing::HeadlessHost store_host;
    App store_app{store_host, runtime, bodies};
    PersistedSettings settings = default_settings();
    settings.game_dir = game_dir();
    if (!store.empty()) settings.store = store;
    settings.tray = true;
    store_app.manage(std::make_unique<AppState>(nullptr, std::move(settings), Queue{}));
    const std::size_t before = starter.starts().size();

    ASSERT_TRUE(launch_game(store_app, clock));
    const auto starts = starter.starts();
    ASSERT_EQ(starts.size(), before + 1);
    const fs::path folder = fs::path(game_dir()) / "bin" / "x64_dx12";
    EXPECT_EQ(starts.back(), (platform::ProgramStart{folder / "witcher3.exe", {"-debugscripts"}, folder}));
    EXPECT_EQ(store_host.operations(), Ops{"hide_window"}) << "the tray setting hides the window";
  }
}

TEST_F(GameLaunch, AFailedStartAnswersItsMessageAndLeavesTheWindow) {
  starter.failure = std::make_error_code(std::errc::permission_denied);
  start("gog");
  Result<PlayResult> played = launch_game(app, clock);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().rfind("Не вдалося запустити гру: ", 0), 0u) << played.error();
  EXPECT_NE(played.error().find("(os error 13)"), std::string::npos) << played.error();
  EXPECT_TRUE(host.operations().empty());
}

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
  time_point now() override { return {}; }
  void pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    if (pauses.size() == at_) processes_.set_running({"witcher3.exe"});
  }
  std::vector<std::chrono::milliseconds> pauses;

 private:
  platform::FakeProcesses& processes_;
  std::size_t at_;
};

TEST_F(GameLaunch, WatcherStepsAsideThreeSecondsAfterTheGameAppears) {
  start("gog");
  GameStartsAt appears(processes, 3);
  watch_game_window(app, false, {}, appears);
  EXPECT_EQ(appears.pauses, (std::vector<std::chrono::milliseconds>{2s, 2s, 2s, 3s}));
  EXPECT_EQ(host.operations(), Ops{"minimise_window"});

  processes.set_running({});
  GameStartsAt at_once(processes, 1);
  watch_game_window(app, true, {}, at_once);
  EXPECT_EQ(at_once.pauses, (std::vector<std::chrono::milliseconds>{2s, 3s}));
  EXPECT_EQ(host.operations(), (Ops{"minimise_window", "hide_window"}));
}

TEST_F(GameLaunch, WatcherGivesUpAfterNinetyChecks) {
  start("gog");
  watch_game_window(app, true, {}, clock);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(90, 2s));
  EXPECT_EQ(processes.listed(), std::vector<std::string>(90, "witcher3.exe"));
  EXPECT_TRUE(host.operations().empty());
}

TEST(TextEvents, PayloadIsOneJsonStringAndTheNameIsChecked) {
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 1}};
  App app{host, runtime, bodies};
  ASSERT_TRUE(emit_text_event(app, "toast", "рядок \"один\"\nі два"));
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "toast");
  EXPECT_EQ(host.events()[0].payload, R"("рядок \"один\"\nі два")");

  for (const char* name : {"pair-error", "a/b:c_d", "подія2", "bg-update"})
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  for (const char* name : {"toast!", "two words", "a.b", "\xFF"}) {
    EXPECT_FALSE(emit_text_event(app, name, "x")) << name;
  }
  EXPECT_EQ(host.events().size(), 1u) << "an invalid name sends nothing";
}

}  // namespace
}  // namespace zv
