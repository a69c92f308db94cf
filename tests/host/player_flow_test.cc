// The launcher as a player meets it: the built page in Chromium
// (frontend/tests/e2e/player-flow.js) on the headless launcher's bridge,
// against the test release server, the fake site, a game folder of no store
// beside a Steam installation without the game, and the recording program
// starter. The script clicks through a first start and, after quitting from
// the tray, the start after it; this side checks what reached the disk, the
// site and the program starter in between.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "host/bridge.h"
#include "install/game_launch.h"
#include "launcher/lifecycle.h"
#include "launcher/startup.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "platform/fake/program_starter_fake.h"
#include "relay/relay.h"
#include "release/stamp.h"
#include "shell/files.h"
#include "shell/settings.h"
#include "shell/vote_queue.h"
#include "support/fake_site.h"
#include "support/temp_home.h"
#include "support/test_release.h"

extern char** environ;

namespace zv::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kSource = ZV_SOURCE_DIR;
// A guard against a browser that hangs: the script bounds each of its steps
// itself. A first start took 91 s at load 55 on 8 cores and more than 133 s
// at load 85; two starts stay within the test's ctest limit of 900 s.
constexpr auto kPageLimit = 400s;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PlayerFlow : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(fs::exists(kSource / "frontend/dist/index.html")) << "the page is not built: run scripts/build.sh";
    // The test installs nothing: the page's Node and its packages are set-up's.
    ASSERT_TRUE(fs::exists(kSource / "frontend/node_modules/playwright-core"))
        << "the page's packages are not installed: run scripts/setup.sh first";
    const std::string node_check =
        "bash -c 'source \"$0/scripts/node.sh\" && use_installed_page_node' '" + kSource.string() + "'";
    ASSERT_EQ(std::system(node_check.c_str()), 0) << "the page's Node is not installed: run scripts/setup.sh first";
    game = root() / "Games/The Witcher 3";
    write("Games/The Witcher 3/bin/x64_dx12/witcher3.exe", "MZ");
    // The game has run once: its settings are in the Documents folder.
    for (const char* name : {"user.settings", "dx12user.settings"}) {
      write(fs::path("home/Documents/The Witcher 3") / name, "[Localization]\r\nRequestedSpeechLanguage=EN\r\n");
    }
    write("home/Documents/The Witcher 3/input.settings", "[Exploration]\r\nIK_E=(Action=Interact)\r\n");
    // Steam is installed, without the game: the first start finds no copy.
    write("home/.local/share/Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
    publish_releases();
    set_env("ZORNIVEL_BETA_MANIFEST", server.url("/launcher/beta/manifest.json"));
    // A release server slow enough for the progress bar to be seen moving.
    server.throttle(25ms);
    // Where this launcher finds its servers; no game folder yet.
    PersistedSettings settings = default_settings();
    settings.site_url = site.url();
    settings.manifest_url = server.url("/launcher/manifest.json");
    ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));

    // The first upload is taken; from then on the site refuses votes until told otherwise.
    site.answer(FakeSite::kVotes, {503, "{}"});
    site.answer_next(FakeSite::kVotes, {200, R"({"game_votes":{"up":1,"down":0,"total":1}})"});
    site.answer(FakeSite::kMe, {200, R"({"user":{"name":"Олена","avatar":null,"handle":"olena"},"launcher":"0.3.2",)"
                                     R"("game_votes":{"up":1,"down":0,"total":1},"site":null})"});
    // The game runs from its start until its votes have gone to the site.
    starter.on_start = [this](const platform::ProgramStart&) { processes.set_running({"witcher3.exe"}); };
    site.on_request([this](const FakeSite::Request& request) {
      if (request.path == FakeSite::kVotes) processes.set_running({});
    });
  }
  void TearDown() override {
    if (launcher.valid()) {
      host->exit(0);
      launcher.get();
    }
    bridge.reset();
    TempHome::TearDown();
  }

  void publish_releases() {
    std::vector<FileEntry> voice_files;
    for (int i = 0; i < 24; ++i) {
      voice_files.push_back(
          served_file(server, "content/lines" + std::to_string(i) + ".w3strings", test_bytes(120'000 + i, i)));
    }
    const std::string clip = test_bytes(1'200'000, 99);
    FileEntry movie = served_file(server, "content/intro.usm", clip);
    movie.url.reset();
    movie.parts = std::vector<Part>{
        {server.put("/parts/1", clip.substr(0, 600'000)), 600'000, sha256_hex(clip.substr(0, 600'000))},
        {server.put("/parts/2", clip.substr(600'000)), 600'000, sha256_hex(clip.substr(600'000))}};
    server.put("/launcher/beta/manifest.json",
               manifest_text({make_component("voice", "modZornivel", "1.0", voice_files),
                              make_component("video", "modZornivelVideo", "1.0", {movie})},
                             "beta"));
    voice_files.resize(6);
    server.put("/launcher/manifest.json",
               manifest_text({make_component("voice", "modZornivel", "0.9", voice_files),
                              make_component("video", "modZornivelVideo", "0.9",
                                             {served_file(server, "content/intro.usm", clip.substr(0, 400'000))})}));
  }

  // The launcher started as the player starts it, its bridge serving the built page.
  void start() {
    const Clock::time_point started = Clock::now();
    bridge.reset();
    host = std::make_unique<HeadlessHost>();
    bridge = std::make_unique<Bridge>(*host, 0, kSource / "frontend/dist");
    ASSERT_TRUE(bridge->port());
    StartOptions options;
    options.args = {"zornivel"};
    options.end_process = false;
    options.make_host = [this](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return *host; };
    options.shell.setup = [](App& app, bool first_start, bool hidden) {
      app.state().site_timings.upload_period = 300ms;
      return setup_app(app, first_start, hidden);
    };
    options.shell.close_requested = handle_window_event;
    launcher = std::async(std::launch::async, [options] { return run(options); });
    ASSERT_TRUE(host->wait_until_running(20s));
    std::printf("player flow: the launcher started in %lld ms\n", ms_since(started));
    std::fflush(stdout);
  }

  // Runs the page's script for one start; its exit code, or -1 when it was
  // stopped at the limit.
  int run_page(const std::string& phase) {
    const Clock::time_point started = Clock::now();
    set_env("ZV_BRIDGE", "http://127.0.0.1:" + std::to_string(*bridge->port()));
    set_env("ZV_PHASE", phase);
    set_env("ZV_GAME_DIR", game.string());
    set_env("ZV_SCRIPT_LOG", script_log_path().value().string());
    // The page's own Node, as the page's tests run on it.
    std::vector<std::string> args{
        "/bin/bash", "-c",
        R"(source "$1/scripts/node.sh" && use_installed_page_node && exec node "$1/frontend/tests/e2e/player-flow.js")",
        "bash", kSource.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // the browser goes with it
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() - started > kPageLimit) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the page's script for the " << phase << " start ran out of time";
        return -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::printf("player flow: the %s start in the browser took %lld ms\n", phase.c_str(), ms_since(started));
    std::fflush(stdout);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Requests of anything but the two manifests.
  int file_requests() {
    return server.total_requests() - server.requests("/launcher/beta/manifest.json") -
           server.requests("/launcher/manifest.json");
  }

  // The exit code of the launcher, which the script quit from the tray.
  int ended() {
    if (launcher.wait_for(20s) != std::future_status::ready) return -1;
    return launcher.get();
  }

  fs::path game;
  ReleaseServer server;
  FakeSite site;
  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes{processes};
  platform::RecordingProgramStarter starter;
  platform::ScopedFacility<platform::ProgramStarter> use_starter{starter};
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<Bridge> bridge;
  std::future<int> launcher;
};

TEST_F(PlayerFlow, FromTheFirstStartThroughQuittingToTheNextStart) {
  start();
  ASSERT_EQ(run_page("first"), 0);
  ASSERT_EQ(ended(), 0);

  const PersistedSettings saved = read_settings(slurp(config_path()));
  EXPECT_EQ(saved.game_dir, game.string());
  EXPECT_TRUE(saved.game_confirmed);
  EXPECT_FALSE(saved.hints);
  EXPECT_EQ(credentials.stored({"zornivel-launcher", "site-token"}), "tok-1");
  for (const char* dir : {"modZornivel", "modZornivelVideo"}) {
    const std::optional<Stamp> stamp = read_mod_stamp(game, dir);
    ASSERT_TRUE(stamp) << dir;
    EXPECT_EQ(stamp->version, "1.0") << dir;
    EXPECT_EQ(stamp->channel, "beta") << dir;
  }
  EXPECT_EQ(slurp(game / "mods/modZornivelVideo/content/intro.usm"), test_bytes(1'200'000, 99));
  EXPECT_EQ(starter.starts(), std::vector<platform::ProgramStart>{direct_game_start(game)}) << "one start of the game";
  EXPECT_NE(slurp(root() / "home/Documents/The Witcher 3/dx12user.settings").find("TextLanguage=UA"), std::string::npos)
      << "the game was configured for the mod";
  const std::vector<FakeSite::Request> pairs = site.requests(FakeSite::kPair);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_NE(pairs[0].body.find(R"("code":"abcd-1234")"), std::string::npos) << pairs[0].body;
  const std::vector<FakeSite::Request> uploads = site.requests(FakeSite::kVotes);
  ASSERT_FALSE(uploads.empty());
  EXPECT_NE(uploads[0].body.find(R"("line_id":"0x1A","result":"up","version":"1.0")"), std::string::npos)
      << uploads[0].body;
  EXPECT_NE(uploads[0].body.find(R"("heard":[{"line_id":"0x1A","n":1}])"), std::string::npos);
  const Queue queued = read_queue(slurp(queue_path()));
  ASSERT_EQ(queued.votes.size(), 1u) << "the refused vote was kept at quit";
  EXPECT_EQ(queued.votes[0].line_id, "0x2B");
  EXPECT_EQ(queued.votes[0].result, "down");

  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":1,"down":1,"total":2}})"});
  const int downloads = file_requests();
  start();
  ASSERT_EQ(run_page("again"), 0);
  ASSERT_EQ(ended(), 0);
  EXPECT_EQ(file_requests(), downloads) << "the installed copies were fetched again";
  const std::vector<FakeSite::Request> later = site.requests(FakeSite::kVotes);
  EXPECT_NE(later.back().body.find(R"("line_id":"0x2B","result":"down","version":"1.0")"), std::string::npos)
      << later.back().body;
  EXPECT_EQ(later.back().authorization, "Bearer tok-1");
  EXPECT_TRUE(read_queue(slurp(queue_path())).votes.empty());
  EXPECT_FALSE(read_settings(slurp(config_path())).hints);
}

}  // namespace
}  // namespace zv::testing
