/*
 * Drives the lifecycle functions against a headless host that records operations and events as
 * text, then compares those records with expected sequences. Most checks call the functions
 * directly on the test's thread. The play test needs a running loop, since its failure is posted
 * to the main thread, so it runs the host on a second thread and polls for the result. The
 * temporary home lets the quit test look at which files were written.
 */
#include "launcher/lifecycle.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/headless_host.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "shell/http_client.h"
#include "shell/vote_queue.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

// The three operations recorded when the main window is shown, in order.
const Ops kShow = {"unminimise_window", "show_window", "focus_window"};
const std::string kTray = "tray main Веларин open,play,quit";

// Concatenates the parts in order, so an expected sequence can be put together from setup steps
// and kShow.
Ops joined(std::initializer_list<Ops> parts) {
  Ops all;
  for (const Ops& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The app is built from the host, runtime and bodies. They are declared before it and so outlive
// it, as members are destroyed in reverse order.
class Lifecycle : public testing::TempHome {
 protected:
  // Commands a test needs are added to bodies_ before this call, and run_loop() needs the app made
  // here.
  void start(PersistedSettings settings = default_settings()) {
    auto http = HttpClient::create({});
    ASSERT_TRUE(http);
    app_ = std::make_unique<App>(host_, runtime_, bodies_);
    app_->manage(std::make_unique<AppState>(*http, std::move(settings), Queue{}));
  }

  // Runs the host's loop on a thread of its own standing in for the main thread.
  void run_loop() {
    ShellHooks hooks;
    // Not a first start, and hidden: setup itself records no window operations, so those seen
    // later come from the action under test.
    hooks.setup = [this] { return setup_app(*app_, false, true); };
    loop_ = std::thread([this, hooks] { code_ = host_.run(hooks); });
    ASSERT_TRUE(host_.wait_until_running(5s));
  }
  void stop_loop() {
    // The exit request makes run() return; only then can the join finish. A std::thread still
    // joinable when destroyed would terminate the process.
    host_.exit(0);
    loop_.join();
  }

  testing::HeadlessHost host_;
  CommandRegistry bodies_;
  TaskRuntime runtime_{{.workers = 2, .max_blocking = 4}};
  std::unique_ptr<App> app_;
  std::thread loop_;
  int code_ = -1;
};

// Each case gets its own host, so its operation list starts empty. With entry_before set, the
// preparing call is itself recorded, which is why those lists begin with "enable_autostart" ahead
// of the tray.
TEST_F(Lifecycle, SetupBuildsTheTrayAppliesTheStartEntryAndShowsTheWindow) {
  struct Case {
    bool first_start, autostart, hidden;
    Ops ops;
    bool entry_before = false;
  };
  const std::vector<Case> cases = {
      {true, true, false, joined({{kTray, "enable_autostart"}, kShow})},
      // Switched off: removed only when the system has the entry.
      {true, false, false, joined({{kTray}, kShow})},
      {true, false, false, joined({{"enable_autostart", kTray, "disable_autostart"}, kShow}), true},
      {false, true, false, joined({{kTray, "enable_autostart"}, kShow})},
      {false, false, false, joined({{"enable_autostart", kTray}, kShow}), true},  // the entry is left as it is
      {false, false, true, {kTray}},
      {true, true, true, {kTray, "enable_autostart"}},
  };
  for (const Case& c : cases) {
    testing::HeadlessHost host;
    if (c.entry_before) {
      ASSERT_TRUE(host.enable_autostart());
    }
    auto http = HttpClient::create({});
    App app(host, runtime_, bodies_);
    PersistedSettings settings = default_settings();
    settings.autostart = c.autostart;
    app.manage(std::make_unique<AppState>(*http, settings, Queue{}));
    ASSERT_TRUE(setup_app(app, c.first_start, c.hidden));
    EXPECT_EQ(host.operations(), c.ops) << c.first_start << c.autostart << c.hidden;
  }
}

TEST_F(Lifecycle, ClosingHidesWithTheTraySettingAndQuitsWithoutIt) {
  start();
  handle_window_event(*app_);
  EXPECT_EQ(host_.operations(), Ops{"hide_window"});
  // Hiding the window does not save the queue; only quitting does.
  EXPECT_FALSE(fs::exists(queue_path()));

  PersistedSettings no_tray = default_settings();
  no_tray.tray = false;
  testing::HeadlessHost host;
  auto http = HttpClient::create({});
  App app(host, runtime_, bodies_);
  Queue queue;
  // A non-empty queue makes the comparison after reading the file back meaningful.
  queue.sent["line-7"] = "up";
  app.manage(std::make_unique<AppState>(*http, no_tray, queue));
  handle_window_event(app);
  EXPECT_EQ(host.run({}), 0);  // the loop takes the exit request
  EXPECT_EQ(host.operations(), Ops{"exit 0"});
  ASSERT_TRUE(fs::exists(queue_path()));
  EXPECT_EQ(read_queue(slurp(queue_path())), queue);
  EXPECT_FALSE(fs::exists(config_path()));  // settings are not written at quit
}

TEST_F(Lifecycle, TrayMenuAndClicks) {
  start();
  handle_tray_menu(*app_, "open");
  EXPECT_EQ(host_.operations(), kShow);
  // Item ids are matched exactly, case included, and an unknown or empty id does nothing.
  handle_tray_menu(*app_, "Open");
  handle_tray_menu(*app_, "");
  EXPECT_EQ(host_.operations().size(), kShow.size());
  handle_tray_menu(*app_, "quit");
  EXPECT_EQ(host_.run({}), 0);
  EXPECT_EQ(host_.operations().back(), "exit 0");

  using E = TrayEvent;
  // Each row after the first changes one part of the accepted event: the button state, the button
  // or the kind.
  struct Case {
    TrayEvent event;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{E::Kind::Click, E::Button::Left, E::ButtonState::Up}, true},
      {{E::Kind::Click, E::Button::Left, E::ButtonState::Down}, false},
      {{E::Kind::Click, E::Button::Right, E::ButtonState::Up}, false},
      {{E::Kind::Click, E::Button::Middle, E::ButtonState::Up}, false},
      {{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up}, false},
      {{E::Kind::Enter, E::Button::Left, E::ButtonState::Up}, false},
      {{E::Kind::Move, E::Button::Left, E::ButtonState::Up}, false},
  };
  for (const Case& c : cases) {
    std::size_t before = host_.operations().size();
    handle_tray_click(*app_, c.event);
    // Showing the window adds the three operations of kShow; an ignored event adds none.
    EXPECT_EQ(host_.operations().size() - before, c.shows ? 3u : 0u);
  }
}

TEST_F(Lifecycle, TrayPlayShowsTheWindowAndAToastWhenThePlayFlowFails) {
  // Atomic because the command body may run on another thread while the test polls the count.
  std::atomic<int> plays = 0;
  bodies_.add("play", [&](CommandContext&) -> Answer {
    // The first call fails and the second succeeds, so one body serves both halves of the test.
    return ++plays == 1 ? Answer(fail("Гра вже запущена")) : Answer(json::Document::object());
  });
  start();
  run_loop();
  host_.choose_tray_item("play");
  auto toasts = [&] {
    int n = 0;
    for (const auto& e : host_.events()) n += e.name == "toast";
    return n;
  };
  // Waits up to 500 × 10 ms = 5 s and stops as soon as a toast arrives.
  for (int i = 0; i < 500 && toasts() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(toasts(), 1);
  // The payload is JSON, so the quotes belong to it: the text was unwrapped from the failure and
  // encoded again for the event.
  EXPECT_EQ(host_.events().back().payload, R"("Гра вже запущена")");
  const Ops shown = joined({{kTray, "enable_autostart"}, kShow});
  EXPECT_EQ(host_.operations(), shown);

  host_.choose_tray_item("play");  // succeeds: nothing is shown
  for (int i = 0; i < 200 && plays < 2; ++i) std::this_thread::sleep_for(10ms);
  // The count rises before the answer is delivered; the extra pause gives an unwanted toast time
  // to appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(toasts(), 1);
  EXPECT_EQ(host_.operations(), shown);
  stop_loop();
}

}  // namespace
}  // namespace zv
