/*
 * Starts the launcher on a HeadlessHost and checks it from outside, mostly through the HTTP bridge
 * on a loopback port. The fixture swaps in two small command bodies and a setup that only notes
 * its flags, so most tests exercise the transport, the start-up and the one-instance rule; the
 * last test puts the launcher's own commands and setup back. A typical test opens a Bridge on port
 * 0, reads the port it was given, calls start(), sends requests and expects stop() to return 0.
 * Options have to be changed before start().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "host/bridge.h"
#include "launcher/lifecycle.h"
#include "shell/asio.h"
#include "shell/dispatcher.h"
#include "shell/vote_queue.h"
#include "support/blocked_instance_claim.h"
#include "support/running_launcher.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

// Holds the replacement commands and the flags seen by setup. A test that needs the launcher's own
// behaviour overrides options.commands and options.shell.setup before it starts.
class HeadlessLauncher : public RunningLauncher {
 protected:
  void SetUp() override {
    RunningLauncher::SetUp();
    // Sends a toast event before it answers, so one call exercises both the event stream and the
    // reply.
    bodies.add("get_relay", [](CommandContext& call) -> Answer {
      (void)emit_text_event(call.app, "toast", "Привіт");
      json::Document relay = json::Document::object();
      relay["voting"] = settings_snapshot(call.s()).voting;
      return relay;
    });
    // Fails with the code it was given, which shows that arguments and non-ASCII text survive the
    // way in and out.
    bodies.add("pair_code", [](CommandContext& call) -> Answer {
      return fail("Код «" + call.args.string("code") + "» не підходить");
    });
    options.commands = &bodies;
    options.shell.setup = [this](App&, bool config_missing, bool hidden) -> Status {
      setup_flags = {config_missing, hidden};
      return {};
    };
  }

  // The options with the launcher's shell being `shell`.
  StartOptions on(HeadlessHost& shell) const {
    StartOptions with = options;
    // The host is handed over by reference, so `shell` must outlive the run that uses these
    // options.
    with.make_host = [&shell](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return shell; };
    return with;
  }

  // options.commands points at this registry, so it must stay alive while a launcher runs.
  CommandRegistry bodies;
  // Config missing, then hidden. Both begin as false, so a setup that never ran cannot pass for
  // the expected {true, true}.
  std::pair<bool, bool> setup_flags{false, false};
};

// Covers the ordinary path: start-up flags, an event reaching a streaming client, a successful
// call, and then the ways a call can fail.
TEST_F(HeadlessLauncher, AnswersCommandsAndStreamsEventsOverLoopback) {
  Bridge bridge(host, 0);
  ASSERT_TRUE(bridge.port());
  start();
  EXPECT_EQ(setup_flags, std::make_pair(true, true)) << "first start, hidden";
  EXPECT_TRUE(fs::exists(config_path())) << "the start-up save ran";

  std::promise<std::string> first_event;
  std::thread listener([&] {
    httplib::Client events("127.0.0.1", *bridge.port());
    std::string received;
    bool delivered = false;
    events.Get("/events", [&](const char* data, std::size_t size) {
      received.append(data, size);
      // Idle lines may come before the event. Without "event:" the inner find gives npos, the
      // outer search then finds nothing, and reading goes on until the event's closing blank line
      // is there.
      if (!delivered && received.find("\n\n", received.find("event:")) != std::string::npos) {
        // The `delivered` flag keeps this to a single call, since a second set_value would throw.
        // The substr drops the idle lines ahead of the event.
        first_event.set_value(received.substr(received.find("event:")));
        delivered = true;
      }
      // Returning false makes the client give up the endless stream, which lets the thread finish
      // and be joined.
      return !delivered;
    });
  });
  httplib::Client client("127.0.0.1", *bridge.port());
  std::future<std::string> event = first_event.get_future();
  // The stream is open once its first idle line or event arrives; call until the event comes.
  do {
    // An event sent before the listener has connected may be missed, so each round sends a new
    // toast and then waits up to 200 ms for it to arrive.
    httplib::Result relay = client.Post("/invoke/get_relay", R"({"s":null})", "application/json");
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->status, 200);
    EXPECT_EQ(relay->body, R"({"voting":true})");
  } while (event.wait_for(200ms) != std::future_status::ready);
  EXPECT_EQ(event.get(), "event: toast\ndata: \"Привіт\"\n\n");
  listener.join();

  struct Case {
    std::string path;
    std::string body;
    std::string content_type;
    int status;
    std::string answer;
  } cases[] = {
      {"/invoke/pair_code", R"({"code":"AB"})", "application/json", 422, R"("Код «AB» не підходить")"},
      {"/invoke/pair_code", R"({"code":7})", "application/json", 422,
       R"("invalid args `code` for command `pair_code`: invalid type: integer `7`, expected a string")"},
      {"/invoke/pair_code", "\x01\x02", "application/octet-stream", 422,
       R"("invalid args `code` for command `pair_code`: command pair_code expected a value for key code but the IPC call used a bytes payload")"},
      {"/invoke/get_state", "", "application/json", 422, R"("Command get_state not found")"},
      {"/invoke/Get_Relay", "{}", "application/json", 422, R"("Command Get_Relay not found")"},
  };
  // A failed command answers 422 with its message as a JSON string, hence the quotes inside the
  // expected text. The cases cover the body's own error, a number where a string is needed, a
  // binary payload, a command absent from this registry and a name that differs only in case.
  for (const Case& c : cases) {
    httplib::Result answer = client.Post(c.path, c.body, c.content_type);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(answer->body, c.answer) << c.path << " " << c.body;
  }
  EXPECT_EQ(stop(), 0);
}

TEST_F(HeadlessLauncher, APostThatDeclaresNoBodyIsAnsweredAsAnEmptyOne) {
  Bridge bridge(host, 0);
  ASSERT_TRUE(bridge.port());
  start();
  // No Content-Length and no chunks: the body is empty, nothing more is coming.
  asio::io_context io;
  // The request is written by hand on a raw socket so that no client library adds a Content-Length
  // header.
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<asio::ip::port_type>(*bridge.port())});
  asio::write(socket, asio::buffer(std::string_view(
                          "POST /invoke/get_state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")));
  std::string reply;
  asio::error_code ended;
  // Reads until the connection ends. The request asks for "Connection: close", so eof is the
  // expected outcome and the reply is then complete.
  asio::read(socket, asio::dynamic_buffer(reply), ended);
  EXPECT_EQ(ended, asio::error::eof);
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 422 "));
  // get_state is not in the fixture's registry, so this message proves that the request got as far
  // as command lookup with an empty body.
  EXPECT_THAT(reply, ::testing::EndsWith(R"("Command get_state not found")"));
  EXPECT_EQ(stop(), 0);
}

TEST_F(HeadlessLauncher, ACallAfterTheLauncherHasEndedIsRefusedAndTheBridgeStops) {
  // Held by pointer so that the test can destroy the bridge at a chosen moment, after the late
  // call.
  auto bridge = std::make_unique<Bridge>(host, 0);
  ASSERT_TRUE(bridge->port());
  start();
  EXPECT_EQ(stop(), 0);
  httplib::Client client("127.0.0.1", *bridge->port());
  // Turns a call that is never answered into a failed result after five seconds, which the ASSERT
  // below reports.
  client.set_read_timeout(5s);
  httplib::Result late = client.Post("/invoke/get_relay", R"({"s":null})", "application/json");
  ASSERT_TRUE(late) << "no answer";
  EXPECT_EQ(late->status, 503);
  EXPECT_EQ(late->body, R"("the launcher has ended")");
  bridge.reset();  // returns: no request is left waiting
}

TEST_F(HeadlessLauncher, ALaterStartShowsTheRunningWindowAndEnds) {
  start();
  // With the file gone, its absence later shows that the second start wrote nothing, since a save
  // would bring it back.
  fs::remove(config_path());
  EXPECT_TRUE(host.operations().empty()) << "started hidden";

  HeadlessHost second_host;
  // Runs on the test's own thread: a later start is expected to return by itself with 0, without
  // its host being used for any window call.
  EXPECT_EQ(run(on(second_host)), 0);
  EXPECT_FALSE(fs::exists(config_path())) << "the later start saved no settings";
  EXPECT_TRUE(second_host.operations().empty());

  // The first launcher reacts on another thread, so this polls for up to 200 x 10 ms, about two
  // seconds, until the three window calls are recorded.
  for (int i = 0; i < 200 && host.operations().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.operations(), (std::vector<std::string>{"unminimise_window", "show_window", "focus_window"}));
  EXPECT_EQ(stop(), 0);

  // Once the first has ended, a start runs again.
  HeadlessHost third_host;
  // The lambda refers to third_host, so launcher.get() below must finish before that host goes out
  // of scope.
  launcher = std::async(std::launch::async, [&] { return run(on(third_host)); });
  ASSERT_TRUE(third_host.wait_until_running(20s));
  third_host.exit(0);
  EXPECT_EQ(launcher.get(), 0);
}

TEST_F(HeadlessLauncher, AStartThatCannotTakeTheOneInstanceLockEnds) {
  BlockedInstanceClaim blocked("zornivel-launcher");
  std::future<int> started = std::async(std::launch::async, [this] { return run(options); });
  // Without this, a launcher that wrongly kept running would block get() for ever. Ending it with
  // 0 lets the test go on and fail on the expected 1.
  if (started.wait_for(10s) != std::future_status::ready) host.exit(0);  // it runs unguarded
  EXPECT_EQ(started.get(), 1);
  EXPECT_FALSE(fs::exists(config_path())) << "an unguarded start saved the settings";
  EXPECT_FALSE(blocked.went_through());
}

// Repeats the later start up to 200 times or for about 8 seconds, whichever comes first, to catch
// a hang that shows up only now and then.
TEST_F(HeadlessLauncher, LaterStartsWithTheirBridgesEndEveryTime) {
  start();
  // On a thread of its own, so a start that hangs fails the test instead of stopping it.
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> later_starts = ended->get_future();
  // The thread is detached because joining a hung one would hang the test too. It may therefore
  // outlive the test, so it owns a copy of the options and a share of the promise and does not
  // touch the fixture.
  std::thread([later_options = options, ended] {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    bool all_ended_with_0 = true;
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < deadline; ++round) {
      HeadlessHost later;
      // Declared after `later`, so each round destroys the bridge before the host it was built on.
      Bridge bridge(later, 0);
      StartOptions options = later_options;
      options.make_host = [&later](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return later; };
      // Once a round has returned something other than 0, && skips run() in the rounds that
      // follow.
      all_ended_with_0 = all_ended_with_0 && run(options) == 0;
    }
    ended->set_value(all_ended_with_0);
  }).detach();
  // Remembered first so that the launcher started above is stopped in either case. get() is
  // reached only when a result is ready, as it would otherwise block.
  const bool finished = later_starts.wait_for(30s) == std::future_status::ready;
  EXPECT_EQ(stop(), 0);
  ASSERT_TRUE(finished) << "a later start hangs as it ends";
  EXPECT_TRUE(later_starts.get());
}

TEST_F(HeadlessLauncher, TheBridgeAnswersNoPageOfAnotherOriginOrHost) {
  Bridge bridge(host, 0);
  ASSERT_TRUE(bridge.port());
  start();
  const std::string port = std::to_string(*bridge.port());
  const std::string own = "http://127.0.0.1:" + port;
  httplib::Client client("127.0.0.1", *bridge.port());
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> host;  // the client's own, 127.0.0.1:<port>, when none
    int status;
  } cases[] = {
      {std::nullopt, std::nullopt, 200},
      {own, std::nullopt, 200},
      {"http://localhost:" + port, "localhost:" + port, 200},
      {"http://evil.example", std::nullopt, 403},
      {"http://127.0.0.1:1", std::nullopt, 403},
      {"null", std::nullopt, 403},
      // A page whose name was made to point here sends no Origin of another
      // site to its own address, but names itself as the Host.
      {std::nullopt, "evil.example:" + port, 403},
      {std::nullopt, "evil.example", 403},
      {std::nullopt, "127.0.0.1:1", 403},
      {std::nullopt, "127.0.0.1", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.origin) headers.emplace("Origin", *c.origin);
    if (c.host) headers.emplace("Host", *c.host);
    const std::string from = c.origin.value_or("no origin") + " for " + c.host.value_or("the own host");
    // Both POST routes must give the same verdict, so the check cannot depend on which kind of
    // request is made.
    for (const char* path : {"/invoke/get_relay", "/tray/quit-never"}) {
      httplib::Result answer = client.Post(path, headers, "{}", "application/json");
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->status, c.status) << path << " from " << from;
      // Holds for accepted requests as well: no answer grants another origin leave to read it.
      EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin")) << path;
    }
    httplib::Result operations = client.Get("/operations", headers);
    ASSERT_TRUE(operations);
    EXPECT_EQ(operations->status, c.status) << "/operations from " << from;
    if (c.status == 403) {  // a stream answered would go on for ever
      httplib::Result events = client.Get("/events", headers);
      ASSERT_TRUE(events);
      EXPECT_EQ(events->status, 403) << "/events from " << from;
    }
  }
  EXPECT_EQ(stop(), 0);
}

// The real start-up, setup and commands on a home whose Steam library holds the game.
TEST_F(HeadlessLauncher, AFirstStartFindsTheGameInTheSteamLibraryAndTheCommandsWork) {
  set_env("ProgramData", (root() / "ProgramData").string());
  const fs::path steam = system_steam_folder();
  const fs::path game = steam / "steamapps" / "common" / "The Witcher 3";
  write(fs::relative(game / "bin/x64_dx12/witcher3.exe", root()), "MZ");
  // The installdir value has to match the folder name under steamapps/common, because that is how
  // the manifest leads to the game.
  write(fs::relative(steam / "steamapps/appmanifest_292030.acf", root()),
        "\"AppState\"\n{\n\t\"appid\"\t\t\"292030\"\n\t\"installdir\"\t\t\"The Witcher 3\"\n}\n");
  // Exists but holds no game, for the set_game_dir call further down.
  fs::create_directories(root() / "Elsewhere");
  Queue queue;
  queue.votes.push_back({"line-1", "up", "1.0", "2025-01-01T00:00:00Z"});
  queue.heard["line-2"] = 2;
  // Saved before the start so that the launcher finds a queue already on disk: one vote, and one
  // line heard twice.
  save_queue(queue);

  options.commands = nullptr;  // the launcher's own bodies
  options.shell.setup = [](App& app, bool config_missing, bool hidden) {
    return setup_app(app, config_missing, hidden);
  };
  Bridge bridge(host, 0);
  ASSERT_TRUE(bridge.port());
  start();
  httplib::Client client("127.0.0.1", *bridge.port());
  // Returns the status with the parsed body. A lambda that returns a value cannot use ASSERT, so a
  // lost answer is reported by EXPECT and comes back as status 0 with a null document.
  auto invoke = [&](const std::string& command, const json::Document& args) {
    httplib::Result answer = client.Post("/invoke/" + command, args.dump(), "application/json");
    EXPECT_TRUE(answer) << command;
    if (!answer) return std::make_pair(0, json::Document());
    return std::make_pair(answer->status, json::Document::parse(answer->body));
  };

  // The search result is already in the file before any command is sent, and it is stored as not
  // yet confirmed.
  PersistedSettings saved = read_settings(slurp(config_path()));
  EXPECT_EQ(saved.game_dir, game.string()) << "the search found the Steam copy";
  EXPECT_EQ(saved.store, "steam");
  EXPECT_FALSE(saved.game_confirmed);

  auto [status, view] = invoke("get_state", json::Document::object());
  ASSERT_EQ(status, 200) << view.dump();
  const json::Document found = {{"dir", game.string()}, {"store", "steam"}, {"status", "found"}, {"message", nullptr}};
  EXPECT_EQ(view["version"], "0.3.2");
  EXPECT_EQ(view["settings"]["game_dir"], game.string());
  EXPECT_EQ(view["settings"]["voting"], true);
  EXPECT_EQ(view["game"], found);
  EXPECT_EQ(view["game_confirmed"], false);
  // The one copy found is the only option offered, and it equals the current game.
  EXPECT_EQ(view["game_options"], json::Document::array({found}));
  ASSERT_EQ(view["components"].size(), 2u);
  EXPECT_EQ(view["components"][0]["id"], "voice");
  EXPECT_EQ(view["components"][0]["state"], "none");
  EXPECT_TRUE(view["user"].is_null());
  EXPECT_EQ(view["relay"]["queue"], 1);
  // Counts distinct lines and not plays: line-2 was heard twice, yet the figure is 1.
  EXPECT_EQ(view["relay"]["heard"], 1);
  EXPECT_EQ(view["bg"]["state"], "idle");
  EXPECT_EQ(view["channel"], "beta");

  // A folder without the game is not a failed command. The call answers 200 and the verdict is in
  // the returned status and message.
  auto [wrong_status, wrong] = invoke("set_game_dir", {{"path", (root() / "Elsewhere").string()}});
  EXPECT_EQ(wrong_status, 200);
  EXPECT_EQ(wrong["status"], "missing");
  EXPECT_EQ(wrong["message"], R"(У цій теці нема bin\x64_dx12\witcher3.exe)");
  EXPECT_EQ(read_settings(slurp(config_path())).game_dir, game.string()) << "a wrong folder is not stored";

  // Sends back the settings just received with one value changed, so the echoed result can be
  // compared as a whole.
  json::Document settings = view["settings"];
  settings["voting"] = false;
  auto [save_status, result] = invoke("save_settings", {{"settings", settings}});
  ASSERT_EQ(save_status, 200) << result.dump();
  EXPECT_EQ(result["settings"], settings);
  // Read from disk: turning voting off empties both the waiting vote and the heard counts saved
  // before the start.
  Queue after = read_queue(slurp(queue_path()));
  EXPECT_TRUE(after.votes.empty());
  EXPECT_TRUE(after.heard.empty());
  EXPECT_FALSE(read_settings(slurp(config_path())).voting);
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace zv::testing
