/*
 * Tests the shell by running script in its page and pumping the GTK main loop by hand, without
 * calling run(). SetUp registers recording handlers, creates the window and waits for the page to
 * load. A test then sends script through eval, or a bridge call through call, and both pump the
 * loop until the answer arrives. What reached the handlers is kept in commands_ and
 * close_requests_, so a test can also show that something did not get through. A second fixture
 * checks the choice between a graphics device and software drawing with made-up folders and
 * environment variables, and needs no window.
 */
#include "host/linux/desktop_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "json/writer.h"
#include "support/temp_home.h"

namespace zv::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The real window with the embedded page under the test's display.
class DesktopShellTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // A skip ends SetUp here with shell_ still null; the test body does not run, and resetting the
    // null pointer in TearDown does nothing.
    if (!DesktopShell::display_available()) GTEST_SKIP() << "no display";
    config_ = app_context();
    auto http = HttpClient::create({});
    ASSERT_TRUE(http);
    shell_ = std::make_unique<DesktopShell>(config_, root() / "data", *http);
    // Set before create_window, which starts loading the page, because the page may call as soon
    // as it runs. The reply echoes the arguments as JSON text, so a test can compare what crossed
    // the bridge in both directions.
    shell_->set_handlers({[this](const CheckedCall& call, Reply reply) {
                            // The page's own calls come at any time from its start
                            // on: only the tests' own, which carry a probe, count.
                            if (call.args && call.args->find(R"("probe")") != std::string::npos) {
                              commands_.push_back(call.route.operation);
                            }
                            if (call.route.operation == "fail") return reply(false, R"("Щось пішло не так")");
                            reply(true, R"({"echo":)" + call.args.value_or("null") + "}");
                          },
                          [this] { ++close_requests_; }});
    shell_->create_window();
    ASSERT_TRUE(pump_until([&] { return shell_->page_loaded(); }, 30s)) << "the page did not load";
  }

  void TearDown() override {
    // The shell goes before the base class's teardown, since the web view keeps its data below
    // root().
    shell_.reset();
    TempHome::TearDown();
  }

  // Runs the main loop until done() holds and answers false once the limit has passed. The
  // condition is asked before the clock, so one that already holds succeeds even with no time
  // left. A condition that is never true lets the loop run for the whole limit.
  template <class Done>
  static bool pump_until(Done done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // FALSE makes the iteration return at once when nothing is pending, so the time limit is
      // still checked; the one millisecond sleep keeps the wait from spinning.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  // Turns the asynchronous evaluate into a plain call by pumping until its callback has filled
  // `out`. The value is JSON text, so a string keeps its quotes: the language uk comes back as
  // "uk" with them.
  Result<std::string> eval(const std::string& script) {
    std::optional<Result<std::string>> out;
    shell_->evaluate(script, [&](Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }, 10s));
    return out ? std::move(*out) : Result<std::string>(fail("timed out"));
  }

  // Runs the page's own bridge call and answers its settled outcome as JSON
  // text: {"ok": value} or {"err": value}.
  std::string call(const std::string& js_call) {
    // The slot is cleared first, so an earlier call's outcome is not taken for this one. The
    // trailing 0 makes the script's result a plain number instead of the promise.
    EXPECT_TRUE(eval("window.__zvr = null; (" + js_call +
                     ").then(v => window.__zvr = JSON.stringify({ok: v}), e => window.__zvr = JSON.stringify({err: "
                     "e instanceof Error ? e.message : e})); 0"));
    std::string settled;
    EXPECT_TRUE(pump_until(
        [&] {
          Result<std::string> r = eval("window.__zvr");
          // A null slot means the promise has not settled yet; a failed eval is likewise tried
          // again until the time runs out.
          if (r && *r != "null") settled = *r;
          return !settled.empty();
        },
        10s));
    // The page's value is itself a JSON text inside a string.
    return settled.size() >= 2 ? json::Document::parse(settled).get<std::string>() : settled;
  }

  // Builds the script text only and runs nothing. Both parts go in unescaped: args is a JavaScript
  // expression, and name must not contain a single quote.
  static std::string invoke(const std::string& name, const std::string& args = "{}") {
    return "window.__ZV_INTERNALS__.invoke('" + name + "', " + args + ")";
  }

  // Declared before shell_, which is constructed from it by reference, so it is destroyed after
  // the shell.
  AppConfig config_;
  std::unique_ptr<DesktopShell> shell_;
  // Operations of the calls that carried a probe, in the order they arrived.
  std::vector<std::string> commands_;
  int close_requests_ = 0;
};

TEST_F(DesktopShellTest, ShowsTheFramelessWindowWithThePageAfterCreatingItHidden) {
  EXPECT_FALSE(shell_->is_visible());
  EXPECT_EQ(eval("location.href").value(), R"("zornivel://localhost/index.html")");
  EXPECT_EQ(eval("document.documentElement.lang").value(), R"("uk")");
  shell_->show();
  shell_->focus();
  EXPECT_TRUE(shell_->is_visible());
  // Gives the main loop half a second to draw the window before its picture is taken.
  pump_until([] { return false; }, 500ms);

  // With ZV_ARTIFACTS set the picture is written to that folder; otherwise it goes below root()
  // with the rest of the test's files.
  const char* artefacts = std::getenv("ZV_ARTIFACTS");
  fs::path dir = artefacts != nullptr ? fs::path(artefacts) : root();
  fs::create_directories(dir);
  std::optional<Status> saved;
  shell_->save_snapshot(dir / "desktop-window.png", [&](Status s) { saved = s; });
  ASSERT_TRUE(pump_until([&] { return saved.has_value(); }, 10s));
  EXPECT_TRUE(*saved) << saved->error();
  EXPECT_GT(fs::file_size(dir / "desktop-window.png"), 0u);

  shell_->hide();
  EXPECT_FALSE(shell_->is_visible());
}

TEST_F(DesktopShellTest, CarriesCommandsThroughTheBridgeAndRefusesWhatIsNotGranted) {
  struct Case {
    std::string js;
    std::string settled;
  };
  // Every case carries a probe, so a call that wrongly reached the command handler would show up
  // in commands_. In the first, the unquoted key probe becomes "probe" in the JSON, which is the
  // text the handler searches for, and the echo returns inside "ok".
  const std::vector<Case> cases = {
      {invoke("get_state", "{a: [1, 'є'], probe: 1}"), R"({"ok":{"echo":{"a":[1,"є"],"probe":1}}})"},
      {invoke("get_state", "{probe: 2}"), R"({"ok":{"echo":{"probe":2}}})"},
      {invoke("fail", "{probe: 3}"), R"({"err":"Щось пішло не так"})"},
      {invoke("plugin:window|hide", "{probe: 4}"), R"({"err":"Command plugin:window|hide not allowed by ACL"})"},
      {invoke("plugin:opener|open_url", "{url: 'https://example.com', probe: 5}"),
       R"({"err":"Command plugin:opener|open_url not allowed by ACL"})"},
      {invoke("plugin:fs|read_file", "{probe: 6}"), R"({"err":"plugin fs not found"})"},
      {invoke("plugin:app|version", "{probe: 7}"), R"({"ok":"0.3.2"})"},
      {invoke("plugin:window|is_decorated", "{label: 'main', probe: 8}"), R"({"ok":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.js), c.settled) << c.js;
  // Of the eight calls only the first three are commands; the refused ones and those the shell
  // answers itself leave no entry.
  EXPECT_EQ(commands_, (std::vector<std::string>{"get_state", "get_state", "fail"}));
}

TEST_F(DesktopShellTest, RefusesChannelCallsWithoutThisRunsKey) {
  // Calls the channel with a bare fetch instead of the bridge's invoke. A refusal still resolves
  // the fetch, so it settles under "ok", as the response header, a space and the body.
  const std::string post =
      "fetch('ipc://localhost/get_state', {method: 'POST', body: '{\"probe\": 1}', headers: {'Content-Type': "
      "'application/json', 'Zv-Callback': '1', 'Zv-Error': '2', 'Zv-Invoke-Key': KEY}})"
      ".then(async r => r.headers.get('Zv-Ipc-Response') + ' ' + await r.text())";
  auto with_key = [&](const std::string& key) {
    std::string js = post;
    // The search is case-sensitive, so it finds the placeholder KEY and not the header name
    // Zv-Invoke-Key.
    js.replace(js.find("KEY"), 3, key);
    return js;
  };
  EXPECT_EQ(call(with_key("'AAAAAAAAAAAAAAAAAAAA'")),
            R"({"ok":"error \"call refused: missing or wrong invoke key\""})");
  // A header value of undefined is sent as the word "undefined", which must be refused like any
  // other wrong key.
  EXPECT_EQ(call(with_key("undefined")), R"({"ok":"error \"call refused: missing or wrong invoke key\""})");
  EXPECT_TRUE(commands_.empty());
}

TEST_F(DesktopShellTest, DeliversEventsToThePagesListeners) {
  ASSERT_TRUE(eval("window.__events = []; 0"));
  std::string listen = invoke("plugin:event|listen",
                              "{event: 'toast', target: {kind: 'Any'}, handler: "
                              "window.__ZV_INTERNALS__.transformCallback(e => window.__events.push(e))}");
  // The page registers its own listeners first, so this one's id is not known beforehand.
  std::string answer = call(listen);
  ASSERT_TRUE(answer.starts_with(R"({"ok":)") && answer.ends_with("}")) << answer;
  // Cuts out the id between the six characters of {"ok": and the closing brace. For {"ok":12} the
  // size is 9, so substr(6, 2) gives 12.
  std::string id = answer.substr(6, answer.size() - 7);
  shell_->emit("toast", R"("Готово")");
  shell_->emit("relay", R"({"queue":3})");  // not this listener's event
  ASSERT_TRUE(pump_until([&] { return eval("window.__events.length").value() == "1"; }, 5s));
  // The page's JSON text is itself a string, so eval encodes it once more and its inner quotes
  // arrive escaped.
  EXPECT_EQ(eval("JSON.stringify(window.__events)").value(),
            R"("[{\"event\":\"toast\",\"id\":)" + id + R"(,\"payload\":\"Готово\"}]")");

  EXPECT_EQ(call(invoke("plugin:event|unlisten", "{event: 'toast', eventId: " + id + "}")), R"({"ok":null})");
  shell_->emit("toast", R"("again")");
  // That nothing arrives can only be seen by waiting: the loop gets 300 ms to deliver the second
  // toast, and the count must stay at 1.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(eval("window.__events.length").value(), "1");
}

TEST_F(DesktopShellTest, ClosingOnlyAsksAndTheWindowNeverLeavesThePage) {
  shell_->show();
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    // A window without a title gives a null pointer, which a string_view must not be built from,
    // so it is replaced by an empty string.
    if (std::string_view(gtk_window_get_title(GTK_WINDOW(w->data)) ?: "") == "Веларин") {
      gtk_window_close(GTK_WINDOW(w->data));
    }
  }
  // Frees only the list; the windows in it still belong to GTK.
  g_list_free(windows);
  pump_until([&] { return close_requests_ > 0; }, 2s);
  EXPECT_EQ(close_requests_, 1);
  EXPECT_TRUE(shell_->has_window());
  EXPECT_EQ(call(invoke("plugin:window|close", "{label: 'main'}")), R"({"ok":null})");
  // The page's own close runs the same handler as the window's close, so the count goes from 1 to
  // 2.
  EXPECT_EQ(close_requests_, 2);

  ASSERT_TRUE(eval("location.href = 'https://example.com/'; 0"));
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(eval("location.href").value(), R"("zornivel://localhost/index.html")");
  // The bridge object must still be there too, which shows that the page kept its own document and
  // can go on calling.
  EXPECT_EQ(eval("typeof window.__ZV_INTERNALS__").value(), R"("object")");
}

}  // namespace
}  // namespace zv::desktop

namespace zv::desktop {
namespace {

class RenderNodeTest : public testing::TempHome {};

// Only a render node draws for the web view: a card alone (a display
// controller) or no device folder at all means drawing in software.
TEST_F(RenderNodeTest, OnlyARenderNodeCountsAsAGraphicsDevice) {
  // A missing folder answers false and is not an error.
  EXPECT_FALSE(has_render_node(root() / "none"));
  write("card-only/card0", "");
  EXPECT_FALSE(has_render_node(root() / "card-only"));
  write("gpu/card0", "");
  // An empty file is enough here: the entry's name makes the folder count, not a working device.
  write("gpu/renderD128", "");
  EXPECT_TRUE(has_render_node(root() / "gpu"));
}

// Without a render node GTK and WebKit are told not to probe OpenGL; with one
// they are left to use it; a choice the user made stays.
TEST_F(RenderNodeTest, OpenGLIsSkippedOnlyWithoutARenderNode) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  // Clears whatever the surrounding session has set, so the checks below see only what the
  // function does.
  for (const char* name : names) set_env(name, std::nullopt);
  write("gpu/renderD128", "");
  skip_opengl_without_render_node(root() / "gpu");
  for (const char* name : names) EXPECT_EQ(std::getenv(name), nullptr) << name;

  set_env("GDK_GL", "gles");
  skip_opengl_without_render_node(root() / "none");
  // Each variable is decided by itself: the user's GDK_GL stays while the two unset ones are
  // filled in.
  EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_NE(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);

  set_env("GDK_GL", std::nullopt);
  skip_opengl_without_render_node(root() / "none");
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
}

}  // namespace
}  // namespace zv::desktop
