/*
 * Runs the fetch_manifest command and load_manifest against local HTTP servers, and checks both
 * what the page is told and what the application state goes on holding. The fixture points the
 * settings at a loopback route whose status and body a test sets with serve(); fetch() then
 * dispatches the command and blocks until it is answered. Tests that need another address or
 * channel change the settings under their lock before fetching. Queries through component_states
 * show which release survived a load, and they also set off the recovery of an interrupted folder
 * swap.
 */
#include "release/manifest_load.h"

#include <gtest/gtest.h>

#include <future>

#include "game/component_states.h"
#include "host/headless_host.h"
#include "launcher/shell_commands.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/http_client.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/temp_home.h"

namespace zv {
namespace {

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The version goes to both the release and its one component. `extra` is spliced in right after
// the changes, so it has to begin with its own comma, as in `,"min_launcher":"0.4"`.
std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","date":"2026-12-01","changes":["нове"])" + extra +
         R"(,"components":[{"id":"voice","dir":"modZornivel","version":")" + version +
         R"(","files":[{"path":"a.txt","size":3,"sha256":")" + kAbc + R"(","url":"https://cdn/a"}]}]})";
}

class FetchManifest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    write("game/bin/x64_dx12/witcher3.exe", "");
    // The handler runs while the test thread is blocked in fetch(), so it is on another thread;
    // the mutex keeps it from seeing a status from one serve() call with the body of another.
    server.routes().Get("/launcher/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = status;
      res.set_content(body, "application/json");
    });
    PersistedSettings settings = default_settings();
    settings.game_dir = (root() / "game").string();
    settings.channel = "stable";
    settings.manifest_url = server.url("/launcher/manifest.json");
    register_shell_commands(bodies);
    app.manage(std::make_unique<AppState>(*HttpClient::create({}), settings, Queue{}));
  }

  // The answer stays in force for later requests until the next call. It concerns the fixture's
  // own route on `server`, not what `release` serves.
  void serve(int code, std::string text) {
    std::lock_guard lock(mutex);
    status = code;
    body = std::move(text);
  }

  // Calls the command as the page does and waits for its one answer.
  std::pair<bool, json::Document> fetch() {
    // The responder captures this local promise by reference, which holds because get() below does
    // not return before the answer is set. A second answer would throw from set_value.
    std::promise<std::pair<bool, std::string>> answer;
    dispatch_call(app, Call{"fetch_manifest", "{}", Responder([&](bool ok, std::string json) {
                              answer.set_value({ok, std::move(json)});
                            })});
    auto [ok, text] = answer.get_future().get();
    // A failure's text is JSON too, a plain string, so tests can compare the parsed document with
    // the message directly.
    return {ok, json::Document::parse(text)};
  }

  testing::LoopbackServer server;
  testing::ReleaseServer release;  // outlives the client's kept connections
  std::mutex mutex;
  int status = 200;
  std::string body;
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  App app{host, runtime, bodies};
};

TEST_F(FetchManifest, AnswersTheViewOfTheRelease) {
  serve(200, manifest("1.1", R"(,"min_launcher":"v0.3.2.0")"));
  auto [ok, view] = fetch();
  ASSERT_TRUE(ok) << view;
  EXPECT_EQ(view["launcher_too_old"], false);
  // What the page shows of the release; its files stay out of the view.
  EXPECT_EQ(json::compact(view["manifest"]),
            R"({"version":"1.1","date":"2026-12-01","min_game":null,"min_launcher":"v0.3.2.0",)"
            R"("changes":["нове"],"channel":null,"build":null,"force":false})");
  ASSERT_EQ(view["components"].size(), 1u);  // the manifest's components only
  EXPECT_EQ(view["components"][0]["latest"], "1.1");
  // The temporary game folder holds no copy of the component, hence an install rather than an
  // update.
  EXPECT_EQ(view["components"][0]["action"], "install");

  serve(200, manifest("1.1", R"(,"min_launcher":"0.4")"));
  EXPECT_EQ(fetch().second["launcher_too_old"], true);
}

// A release server tags its files, as static file servers do: a manifest it
// calls unchanged is neither fetched nor read again, a changed one is.
TEST_F(FetchManifest, AManifestTheServerCallsUnchangedIsNotReadAgain) {
  const std::string path = "/launcher/manifest.json";
  release.put(path, manifest("1.1"));
  app.state().settings.lock()->manifest_url = release.url(path);
  // Returns a copy taken under the lock, so `first` can be compared after later fetches have
  // changed the state.
  const auto held = [&] { return *app.state().manifest.lock(); };
  ASSERT_TRUE(fetch().first);
  const HeldManifest first = held();
  auto [ok, view] = fetch();
  ASSERT_TRUE(ok) << view;
  EXPECT_EQ(view["components"][0]["latest"], "1.1");
  EXPECT_EQ(held(), first) << "read again";
  // Two requests for two fetches: the server was asked again, and the equality above shows that
  // its answer left the held manifest alone.
  EXPECT_EQ(release.requests(path), 2);

  release.put(path, manifest("1.2"));
  view = fetch().second;
  EXPECT_EQ(view["components"][0]["latest"], "1.2");
  EXPECT_NE(held(), first);
  // Another address asks nothing of the tag it does not own.
  serve(200, manifest("1.3"));
  // The path is the same on both servers, so only the host part of the address tells the two
  // manifests apart.
  app.state().settings.lock()->manifest_url = server.url(path);
  EXPECT_EQ(fetch().second["components"][0]["latest"], "1.3");
}

TEST_F(FetchManifest, AFailedLoadKeepsTheReleaseAlreadyHeld) {
  serve(200, manifest("1.1"));
  ASSERT_TRUE(fetch().first);
  serve(500, "oops");
  auto [ok, error] = fetch();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Сервер релізів відповів 500 Internal Server Error");
  // The query fetches nothing new: its 1.1 comes from the first load, which the failed one must
  // not have cleared.
  std::vector<ComponentState> states = component_states(app.state());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].latest, "1.1");
}

TEST_F(FetchManifest, AStateQueryLeavesTheFoldersAloneWhileAnInstallationRuns) {
  write("game/mods_off/modZornivel.old/zornivel.json",
        R"({"version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{}})");
  // The folders look just as they do in the middle of a swap: a previous copy and no live one. No
  // manifest has been fetched, so the recovery has to find the component's folder without one.
  app.state().installing = true;
  component_states(app.state());
  EXPECT_FALSE(std::filesystem::exists(root() / "game/mods/modZornivel")) << "a swap may be between its renames";
  app.state().installing = false;
  component_states(app.state());
  EXPECT_TRUE(std::filesystem::exists(root() / "game/mods/modZornivel/zornivel.json"));
}

TEST_F(FetchManifest, ABetaChannelFetchesTheBetaAddress) {
  server.routes().Get("/beta.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest("2.0-beta", R"(,"channel":"beta")"), "application/json");
  });
  set_env("ZORNIVEL_BETA_MANIFEST", server.url("/beta.json"));
  // manifest_url still names the stable route, whose body is empty here, so a fetch that ignored
  // the channel would not give this manifest.
  app.state().settings.lock()->channel = "beta";
  auto [ok, view] = fetch();
  ASSERT_TRUE(ok) << view;
  EXPECT_EQ(view["manifest"]["channel"], "beta");
  EXPECT_EQ(cached_manifest_channel(app.state()), "beta");
}

TEST_F(FetchManifest, WithoutAGameFolderTheViewHasNoComponents) {
  serve(200, manifest("1.1"));
  app.state().settings.lock()->game_dir.reset();
  auto [ok, view] = fetch();
  ASSERT_TRUE(ok);
  // An empty array rather than null or an error: the release can still be shown before a game
  // folder is chosen.
  EXPECT_EQ(view["components"], json::Document::array());
  EXPECT_EQ(view["manifest"]["version"], "1.1");
}

TEST_F(FetchManifest, ALoadStartedLaterIsNeverReplacedByAnEarlierOne) {
  std::promise<void> release_first;
  std::shared_future<void> first_may_answer = release_first.get_future().share();
  server.routes().Get("/slow.json", [&](const httplib::Request&, httplib::Response& res) {
    first_may_answer.wait();
    res.set_content(manifest("1.0"), "application/json");
  });
  app.state().settings.lock()->manifest_url = server.url("/slow.json");
  // The earlier load is held inside its request. The loop below waits until it has been counted,
  // as otherwise the second load might be the first to start and the test would prove nothing.
  auto earlier = std::async(std::launch::async, [&] { return load_manifest(app.state()); });
  while (app.state().manifest_loads.load() == 0) std::this_thread::yield();

  serve(200, manifest("2.0"));
  app.state().settings.lock()->manifest_url = server.url("/launcher/manifest.json");
  ASSERT_TRUE(load_manifest(app.state()));
  release_first.set_value();
  // The overtaken load still reports success; its 1.0 is just not put in place of the 2.0 that was
  // stored while it waited.
  ASSERT_TRUE(earlier.get());
  EXPECT_EQ(app.state().manifest.copy()->version, "2.0");
}

}  // namespace
}  // namespace zv
