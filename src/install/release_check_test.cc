/*
 * Tests one pass of the release check and the loop around it on a real `App`, with a temporary
 * game folder, a loopback server for the manifest and a headless host that records events. The
 * fixture starts with an update pending, and most cases then change one condition that should stop
 * it. The pass tests call `check_release` directly. The loop tests spawn the task and step it by
 * finishing sleeps on a manual clock; they wait for a given number of sleeps before they read
 * state, because the loop runs on the runtime's threads.
 */
#include "install/release_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "host/headless_host.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/http_client.h"
#include "support/loopback_server.h"
#include "support/manual_task_clock.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"

// `extra` is spliced in between two members of the top-level object, so it must begin with a comma
// and hold whole members, as in `,"min_launcher":"9.0"`.
std::string manifest(const std::string& extra = "") {
  return R"({"version":"1.1","changes":[])" + extra +
         R"(,"components":[{"id":"voice","dir":"modZornivel","version":"1.1","files":[{"path":"a.txt","size":3,"sha256":")" +
         kAbc + R"(","url":"https://cdn/a"}]}]})";
}

// A confirmed game folder whose voice copy 1.0 has the release 1.1 on offer.
class ReleaseCheckPass : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    write("game/bin/x64_dx12/witcher3.exe", "");
    // The installed file already has the digest that release 1.1 lists. Only the version in the
    // stamp, 1.0, differs from the manifest.
    write("game/mods/modZornivel/a.txt", "abc");
    write("game/mods/modZornivel/zornivel.json",
          R"({"component":"voice","version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{"a.txt":")" +
              std::string(kAbc) + R"("},"sizes":{"a.txt":3},"channel":null,"build":null})");
    // Runs on the server's side for each request and reads the current answer under the lock, so a
    // test can change it between two passes.
    server.routes().Get("/launcher/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = status;
      res.set_content(body, "application/json");
    });
    PersistedSettings settings = default_settings();
    settings.game_dir = (root() / "game").string();
    settings.game_confirmed = true;
    settings.auto_update = true;
    settings.channel = "stable";
    settings.manifest_url = server.url("/launcher/manifest.json");
    app.manage(std::make_unique<AppState>(*HttpClient::create({}), settings, Queue{}));
  }

  // Status and body change under one lock, so a request cannot get the new code with the old text.
  void serve(int code, std::string text) {
    std::lock_guard lock(mutex);
    status = code;
    body = std::move(text);
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture. The edit runs while
  // the settings are locked and must not lock them again.
  void change(void (*edit)(PersistedSettings&)) { edit(*app.state().settings.lock()); }
  // The names of the events sent since the first `from`.
  std::vector<std::string> event_names(std::size_t from = 0) const {
    std::vector<std::string> names;
    const auto events = host.events();
    for (std::size_t i = from; i < events.size(); ++i) names.push_back(events[i].name);
    return names;
  }
  // The latest event of that name wins; an empty string means none was sent.
  std::string last_payload(std::string_view name) const {
    std::string payload;
    for (const auto& event : host.events()) {
      if (event.name == name) payload = event.payload;
    }
    return payload;
  }

  testing::LoopbackServer server;
  std::mutex mutex;
  int status = 200;
  std::string body = manifest();
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  // Declared after the host, the runtime and the registry it is built from, so it is destroyed
  // before them.
  App app{host, runtime, bodies};
  testing::ManualTaskClock clock;
};

TEST_F(ReleaseCheckPass, WhatOnePassSendsAndStarts) {
  struct Case {
    const char* what;
    bool auto_update;
    int status;
    std::string manifest;
    bool flag_taken;
    std::vector<std::string> events;
    bool starts_update;
  };
  const std::vector<Case> cases = {
      {"load fails, updates off", false, 500, "", false, {}, false},
      {"load fails, updates on", true, 500, "", false, {"bg-update"}, false},
      {"updates off", false, 200, manifest(), false, {"manifest"}, false},
      {"launcher too old", true, 200, manifest(R"(,"min_launcher":"9.0")"), false, {"manifest"}, false},
      {"flag taken", true, 200, manifest(), true, {"manifest"}, false},
      {"update pending", true, 200, manifest(), false, {"manifest"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one app and its events pile up, so each case looks only at those sent after
    // this count. The server's answer, the setting and the flag are set anew for each.
    const std::size_t sent_before = host.events().size();
    serve(c.status, c.manifest);
    app.state().settings.lock()->auto_update = c.auto_update;
    // A true value stands for another holder. The pass must neither start an update nor clear the
    // flag, which the last check of the loop confirms.
    app.state().installing = c.flag_taken;

    std::optional<StartedUpdate> started = check_release(app, true);
    EXPECT_EQ(event_names(sent_before), c.events);
    ASSERT_EQ(started.has_value(), c.starts_update);
    if (started) {
      EXPECT_EQ(started->update.version, "1.1");
      ASSERT_EQ(started->update.components.size(), 1u);
      EXPECT_EQ(started->update.components[0].id, "voice");
      EXPECT_EQ(started->update.game, root() / "game");
      EXPECT_TRUE(app.state().installing);
      // Destroys the `InstallingHold` inside the result, which frees the flag. Without this the
      // check below would still find it taken.
      started.reset();
    }
    EXPECT_EQ(app.state().installing, c.flag_taken) << "the flag is given back or left to its holder";
  }
}

TEST_F(ReleaseCheckPass, ReportsAFailedLoadAndShowsTheRelease) {
  serve(503, "");
  EXPECT_FALSE(check_release(app, true));
  const json::Document bg = json::Document::parse(last_payload("bg-update"));
  EXPECT_EQ(bg["state"].get<std::string>(), "error");
  EXPECT_NE(bg["error"].get<std::string>(), "");
  // The error is also kept in the app's state, not only sent to the page.
  EXPECT_EQ(app.state().bg.copy().state, "error");

  // A launcher that is too old stops the automatic update but not the display: the component still
  // shows the action `update`.
  serve(200, manifest(R"(,"min_launcher":"9.0")"));
  EXPECT_FALSE(check_release(app, true));
  const json::Document view = json::Document::parse(last_payload("manifest"));
  EXPECT_TRUE(view["launcher_too_old"].get<bool>());
  EXPECT_EQ(view["manifest"]["version"].get<std::string>(), "1.1");
  EXPECT_EQ(view["components"][0]["action"].get<std::string>(), "update");
}

// First the folder exists but is not confirmed, then it is confirmed but does not exist. Both end
// the pass before the manifest is loaded; otherwise an event would have been sent.
TEST_F(ReleaseCheckPass, NothingHappensWithoutAConfirmedGame) {
  change([](PersistedSettings& s) { s.game_confirmed = false; });
  EXPECT_FALSE(check_release(app, true));
  change([](PersistedSettings& s) {
    s.game_confirmed = true;
    s.game_dir = "/nowhere";
  });
  EXPECT_FALSE(check_release(app, true));
  EXPECT_TRUE(host.events().empty());
}

// Automatic updates are on and 1.1 is pending, so `can_update` being false is the one thing that
// holds the update back.
TEST_F(ReleaseCheckPass, WithoutAnUpdaterThePendingUpdateWaitsAndTheFlagStaysFree) {
  EXPECT_FALSE(check_release(app, false));
  EXPECT_EQ(event_names(), std::vector<std::string>{"manifest"});
  EXPECT_FALSE(app.state().installing);
}

TEST_F(ReleaseCheckPass, FirstPassAfterNinetySecondsNextOneThreeHoursAfterThePassEnded) {
  // Separate from `clock`, which paces the loop, so the test can keep an update open and see that
  // the loop does not go on to its pause.
  testing::ManualTaskClock update_clock;
  // Atomic because the updater writes these on a runtime thread while the test reads them.
  std::atomic<int> updates{0};
  std::atomic<bool> held_in_update{false};
  ReleaseCheck check;
  check.clock = &clock;
  // `hold` is a parameter of the coroutine and lives in its frame, so the flag stays taken across
  // the sleep and is freed when the frame goes.
  check.update = [&](const App& a, InstallingHold hold, PendingUpdate) -> Task<Status> {
    held_in_update = a.state().installing.load();
    ++updates;
    co_await update_clock.sleep(1s);  // the update runs until the test lets it end
    (void)hold;
    co_return fail("оновлення не вдалося");
  };
  spawn_manifest_check_task(app, check);

  ASSERT_TRUE(clock.wait_for_sleeps(1));
  EXPECT_EQ(clock.asked()[0], 90s);
  EXPECT_EQ(updates, 0) << "no pass before the first wait";
  clock.finish_next();

  ASSERT_TRUE(update_clock.wait_for_sleeps(1));
  EXPECT_TRUE(held_in_update) << "the flag is handed to the update";
  // Waits 100 ms of real time for a second sleep that must not come while the update is open.
  EXPECT_FALSE(clock.wait_for_sleeps(2, 100ms)) << "the pause waits for the update to end";
  update_clock.finish_next();

  // The loop reports the failure before it sleeps again, so once this sleep is seen the state and
  // events below are settled.
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  EXPECT_EQ(clock.asked()[1], 10'800s);
  EXPECT_FALSE(app.state().installing) << "the update's end gives the flag back";
  EXPECT_EQ(app.state().bg.copy().error, "оновлення не вдалося");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"manifest", "bg-update"}));

  clock.finish_next();
  ASSERT_TRUE(update_clock.wait_for_sleeps(2)) << "the next pass brings the update in again";
  EXPECT_EQ(updates, 2);
  update_clock.finish_next();
  // With the loop asleep again no updater is running that could still use this test's locals.
  ASSERT_TRUE(clock.wait_for_sleeps(3));
}

TEST_F(ReleaseCheckPass, APendingUpdateIsBroughtInByTheBackgroundUpdateAndALeftReadyRecordFollows) {
  platform::FakeProcesses processes;  // the game is not running
  platform::ScopedFacility<platform::Processes> use_processes{processes};
  // An earlier background update ended quietly at `ready`.
  *app.state().bg.lock() = BackgroundUpdate{"ready", "1.1", std::nullopt};
  // `update` keeps its default, so this test runs the real background update.
  ReleaseCheck check;
  check.clock = &clock;
  spawn_manifest_check_task(app, check);
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  clock.finish_next();

  ASSERT_TRUE(clock.wait_for_sleeps(2)) << "the pass ends once the update has ended";
  // The contents of a.txt are the same in both releases, so the stamp is what tells the new copy
  // from the old one.
  EXPECT_EQ(read_mod_stamp(root() / "game", "modZornivel")->version, "1.1");
  EXPECT_EQ(app.state().bg.copy(), (BackgroundUpdate{"idle", "1.1", std::nullopt}));
  EXPECT_FALSE(app.state().installing);
  // For `bg-update` the state is listed instead of the event name, so that one list shows the
  // order of states and other events together.
  std::vector<std::string> sent;
  for (const auto& event : host.events()) {
    sent.push_back(event.name == "bg-update" ? json::Document::parse(event.payload)["state"].get<std::string>()
                                             : event.name);
  }
  // The record left at `ready` has no staged copy behind it: it goes back to
  // idle as soon as the manifest is in, then the update runs.
  EXPECT_EQ(sent, (std::vector<std::string>{"manifest", "idle", "downloading", "ready", "idle", "components-changed"}));
  EXPECT_EQ(last_payload("bg-update"), R"({"state":"idle","version":"1.1","error":null})");
}

}  // namespace
}  // namespace zv
