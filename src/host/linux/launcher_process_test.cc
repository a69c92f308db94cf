// The real program under the test's display: its window, one running
// instance, and what closing the window does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "host/linux/desktop_shell.h"
#include "release/stamp.h"
#include "shell/files.h"
#include "shell/settings.h"
#include "shell/vote_queue.h"
#include "support/fake_site.h"
#include "support/managed_display.h"
#include "support/release_server.h"
#include "support/temp_home.h"
#include "support/test_release.h"

// Last: Xlib's macros (None, Status, …) would break the headers above.
#include "support/x11_window.h"
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

extern char** environ;

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The clipboard holding a text while it lives, as a program that copied it:
// a window of its own answers the requests for the text.
class Clipboard {
 public:
  explicit Clipboard(std::string text) : text_(std::move(text)) {
    if (!connection_.open()) return;
    window_ = XCreateSimpleWindow(display_, connection_.root(), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XFlush(display_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Clipboard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool owned() const { return connection_.open(); }

 private:
  void serve() {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = display_;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.property = None;  // refused, unless answered below
      reply.xselection.time = request.time;
      if (request.target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
        reply.xselection.property = request.property;
      } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
      XFlush(display_);
    }
  }

  std::string text_;
  testing::X11Display connection_;
  Display* display_ = connection_.get();
  Window window_ = 0;
  Atom clipboard_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class LauncherProcess : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (!screen_.open()) GTEST_SKIP() << "no display";
    fs::create_directories(root() / "run");
    fs::permissions(root() / "run", fs::perms::owner_all);
    set_env("XDG_RUNTIME_DIR", (root() / "run").string());
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    TempHome::TearDown();
  }

  pid_t start(std::vector<std::string> args = {}) {
    std::string program = ZV_LAUNCHER_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or nothing while it still runs after `limit`.
  static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  bool window_viewable(pid_t pid) { return screen_.viewable(screen_.window_of(pid)); }

  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  void press_close(pid_t pid) {
    Window w = screen_.window_of(pid);
    ASSERT_NE(w, 0u);
    screen_.close(w);
  }

  // Other tests' windows share the display, without a window manager to keep
  // them apart: the window read or clicked comes to the top first.
  testing::Picture picture(Window w) {
    screen_.raise(w);
    return screen_.picture(w);
  }
  testing::Picture picture(pid_t pid) { return picture(screen_.window_of(pid)); }

  void save_picture(const testing::Picture& shot, const std::string& name) {
    ASSERT_GT(shot.width, 0) << name;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height);
    for (int y = 0; y < shot.height; ++y) {
      guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
      for (int x = 0; x < shot.width; ++x) {
        row[x * 3] = (shot.at(x, y) >> 16) & 0xff;
        row[x * 3 + 1] = (shot.at(x, y) >> 8) & 0xff;
        row[x * 3 + 2] = shot.at(x, y) & 0xff;
      }
    }
    const char* artefacts = std::getenv("ZV_ARTIFACTS");
    fs::path dir = artefacts != nullptr ? fs::path(artefacts) : root();
    fs::create_directories(dir);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, (dir / name).c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }

  void save_screenshot(pid_t pid, const std::string& name) {
    const testing::Picture shot = picture(pid);
    save_picture(shot, name);
    // The window is 1100 x 760 and shows the page's background, not white.
    EXPECT_EQ(shot.width, 1100);
    EXPECT_EQ(shot.height, 760);
  }

  // The middle of the first gold button (the page's primary one) found from
  // the top left, left of `right`: rows of at least 100 gold pixels in a row,
  // which the gold switches and the embers never make.
  std::optional<std::pair<int, int>> primary_button(pid_t pid, int right) {
    const testing::Picture shot = picture(pid);
    auto gold = [](std::uint32_t rgb) {
      const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
      return r >= 180 && g >= 140 && r - b >= 70;
    };
    for (int y = 40; y < shot.height; ++y) {
      for (int x = 0, run = 0; x < std::min(right, shot.width); ++x) {
        run = gold(shot.at(x, y)) ? run + 1 : 0;
        if (run < 100) continue;
        const int left = x - run + 1;
        int bottom = y;
        while (bottom + 1 < shot.height && gold(shot.at(left + 4, bottom + 1))) ++bottom;
        return std::make_pair(left + run / 2, (y + bottom) / 2);
      }
    }
    return std::nullopt;
  }

  // A click of the left button where the player points, in window coordinates.
  void click(pid_t pid, std::pair<int, int> at) { click(screen_.window_of(pid), at); }
  void click(Window w, std::pair<int, int> at) {
    ASSERT_NE(w, 0u);
    screen_.raise(w);
    Display* display = screen_.get();
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, screen_.root(), at.first, at.second, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, 50);
    XTestFakeButtonEvent(display, 1, False, 50);
    XFlush(display);
  }

  // Clicks the page's primary button left of `right` until `done` holds. A
  // window of another test may come over it a moment, and take a click: a
  // click not answered within 5 s is made again, three times at most.
  bool click_primary(pid_t pid, int right, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::optional<std::pair<int, int>> button;
      if (!eventually([&] { return (button = primary_button(pid, right)).has_value(); }, 10s)) return false;
      click(pid, *button);
      if (eventually(done, 5s)) return true;
    }
    return false;
  }

  // Presses the keys in the window, each a key name of X ("Delete", "l"),
  // with Control held for a "ctrl+" before it.
  void press(Window w, const std::vector<std::string>& keys) { press(screen_, w, keys); }
  static void press(testing::X11Display& screen, Window w, const std::vector<std::string>& keys) {
    screen.focus(w);
    Display* display = screen.get();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    for (std::string key : keys) {
      const bool with_control = key.starts_with("ctrl+");
      if (with_control) key.erase(0, 5);
      const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
      ASSERT_NE(code, 0) << "no key " << key;
      if (with_control) XTestFakeKeyEvent(display, control, True, 20);
      XTestFakeKeyEvent(display, code, True, 20);
      XTestFakeKeyEvent(display, code, False, 20);
      if (with_control) XTestFakeKeyEvent(display, control, False, 20);
    }
    XFlush(display);
  }

  testing::X11Display screen_;
  std::vector<pid_t> started_;
};

TEST_F(LauncherProcess, ASecondStartShowsTheHiddenWindowAndClosingHidesItToTheTray) {
  pid_t first = start({"--hidden"});
  // A first start writes the start-with-session entry in its setup step.
  ASSERT_TRUE(eventually([&] { return fs::exists(root() / "home/.config/autostart/zornivel-launcher.desktop"); }, 60s));
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(wait_exit(first, 0ms)) << "the launcher ended";
  EXPECT_FALSE(window_viewable(first));

  pid_t second = start({"--hidden"});
  EXPECT_EQ(wait_exit(second, 60s), 0);
  ASSERT_TRUE(eventually([&] { return window_viewable(first); }, 30s)) << "the first window was not shown";
  std::this_thread::sleep_for(2s);  // let the page draw
  save_screenshot(first, "launcher-window.png");

  press_close(first);
  EXPECT_TRUE(eventually([&] { return !window_viewable(first); }, 10s)) << "closing did not hide the window";
  EXPECT_FALSE(wait_exit(first, 1s)) << "closing with the tray on ended the launcher";
}

TEST_F(LauncherProcess, ClosingWithoutTheTrayQuitsWithCodeZero) {
  PersistedSettings settings = default_settings();
  settings.tray = false;
  settings.autostart = false;
  write_atomic(config_path(), settings_to_text(settings));
  // As an earlier version left them, and a umask that takes nothing away: the
  // player's files still end up closed to other users, the web view's with them.
  ::chmod(app_data_dir().c_str(), 0755);
  ::chmod(config_path().c_str(), 0644);
  const mode_t saved_umask = ::umask(0);
  pid_t launcher = start();
  ::umask(saved_umask);
  ASSERT_TRUE(eventually([&] { return window_viewable(launcher); }, 60s)) << "the window was not shown";
  press_close(launcher);
  EXPECT_EQ(wait_exit(launcher, 20s), 0);
  EXPECT_TRUE(fs::exists(queue_path()));
  EXPECT_EQ(fs::status(app_data_dir()).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(app_data_dir() / "webview"));
  for (const fs::path& file : {config_path(), queue_path()}) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
  }
}

TEST_F(LauncherProcess, AConfirmedGameOpensOnTheMainScreen) {
  testing::ReleaseServer release;
  const std::string manifest = release.put(
      "/launcher/beta/manifest.json",
      R"({"version":"1.2","date":"2026-12-01","channel":"beta","build":"20261201-1200","changes":["Нові репліки"],)"
      R"("components":[{"id":"voice",)"
      R"("dir":"modZornivel","version":"1.2","size":734003200,"files":[{"path":"a.txt","size":3,"sha256":)"
      R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","url":"http://127.0.0.1:9/a"}]}]})");
  set_env("ZORNIVEL_BETA_MANIFEST", manifest);
  write("game/bin/x64_dx12/witcher3.exe", "MZ");
  PersistedSettings settings = default_settings();
  settings.game_dir = (root() / "game").string();
  settings.store = "steam";
  settings.game_confirmed = true;
  settings.autostart = false;
  write_atomic(config_path(), settings_to_text(settings));

  pid_t launcher = start();
  ASSERT_TRUE(eventually([&] { return window_viewable(launcher); }, 60s)) << "the window was not shown";
  // The page asks for the release only once it has loaded the state and shows its main area.
  EXPECT_TRUE(eventually([&] { return release.requests("/launcher/beta/manifest.json") > 0; }, 60s))
      << "the page stopped at its start";
  std::this_thread::sleep_for(3s);  // the cards' entrance
  save_screenshot(launcher, "launcher-main-screen.png");
  // Without a graphics device the page is drawn without the software OpenGL
  // stack ever being loaded (its Mesa driver, GLX or EGL vendor).
  if (!desktop::has_render_node()) {
    const std::string maps = slurp("/proc/" + std::to_string(launcher) + "/maps");
    for (const char* library : {"swrast_dri", "libGLX_mesa", "libEGL_mesa", "libLLVM"}) {
      EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
    }
  }
}

// The pixels of a picture in the focus ring's colour (#f0cf86), row by row:
// the embers and the page's other golds never quite take it.
std::vector<bool> ring_coloured(const testing::Picture& shot) {
  std::vector<bool> mask(shot.pixels.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::uint32_t rgb = shot.pixels[i];
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    mask[i] = std::abs(r - 0xf0) <= 8 && std::abs(g - 0xcf) <= 8 && std::abs(b - 0x86) <= 8;
  }
  return mask;
}

// The ring-coloured pixels a picture has beyond `base`: the ring the keyboard's
// focus draws, as a box with its count of pixels.
struct RingBox {
  int left = 0, top = 0, right = -1, bottom = -1, pixels = 0;
  bool operator==(const RingBox&) const = default;
};
RingBox new_ring(const testing::Picture& shot, const std::vector<bool>& base) {
  const std::vector<bool> mask = ring_coloured(shot);
  RingBox box{shot.width, shot.height, -1, -1, 0};
  for (std::size_t i = 0; i < std::min(mask.size(), base.size()); ++i) {
    if (!mask[i] || base[i]) continue;
    const int x = static_cast<int>(i % shot.width), y = static_cast<int>(i / shot.width);
    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y), box.pixels + 1};
  }
  return box;
}

// A player's first start: no game found, the folder chosen in the folder
// dialog, then both components installed with the main button; each click
// and key made on the screen.
TEST_F(LauncherProcess, AFirstStartTakesTheChosenFolderAndInstallsTheMod) {
  int event, error, major, minor;
  if (!XTestQueryExtension(screen_.get(), &event, &error, &major, &minor)) GTEST_SKIP() << "no XTEST on the display";
  const fs::path game =
      write("Games/The Witcher 3/bin/x64_dx12/witcher3.exe", "MZ").parent_path().parent_path().parent_path();
  for (const char* name : {"user.settings", "dx12user.settings", "input.settings"}) {
    write(fs::path("home/Documents/The Witcher 3") / name, "[Localization]\r\n");
  }
  testing::ReleaseServer release;
  std::vector<FileEntry> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(testing::served_file(release, "content/lines" + std::to_string(i) + ".w3strings",
                                         testing::test_bytes(100'000, i)));
  }
  const std::string manifest = release.put(
      "/launcher/beta/manifest.json",
      testing::manifest_text({testing::make_component("voice", "modZornivel", "1.0", files),
                              testing::make_component("video", "modZornivelVideo", "1.0",
                                                      {testing::served_file(release, "content/intro.usm",
                                                                            testing::test_bytes(400'000, 99))})},
                             "beta"));
  release.throttle(std::chrono::milliseconds(20));
  set_env("ZORNIVEL_BETA_MANIFEST", manifest);
  testing::FakeSite site;
  PersistedSettings settings = default_settings();
  settings.site_url = site.url();
  settings.manifest_url = release.url("/launcher/manifest.json");
  settings.autostart = false;
  write_atomic(config_path(), settings_to_text(settings));

  const auto started = std::chrono::steady_clock::now();
  pid_t launcher = start();
  ASSERT_TRUE(eventually([&] { return window_viewable(launcher); }, 60s)) << "the window was not shown";
  ASSERT_TRUE(eventually([&] { return primary_button(launcher, 1100).has_value(); }, 60s))
      << "no button on the first start";
  const auto shown = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // the card's entrance
  save_screenshot(launcher, "window-first-start.png");
  Window dialog = 0;
  auto dialog_shown = [&] {
    dialog = screen_.window_of(launcher, "Тека з «Відьмаком 3»");
    return dialog != 0;
  };
  ASSERT_TRUE(click_primary(launcher, 1100, dialog_shown)) << "no folder dialog";  // "Вибрати теку гри…"
  std::this_thread::sleep_for(1s);
  // The location field opened with "/", the path pasted over it (typed key by
  // key, it races the field's completion), the completion then offered taken
  // back, and "Open" pressed (bottom right).
  Clipboard copied(game.string());
  ASSERT_TRUE(copied.owned());
  press(dialog, {"slash"});
  std::this_thread::sleep_for(500ms);  // a select-all before the field is open leaves the "/" before the path
  press(dialog, {"ctrl+a", "ctrl+v"});
  std::this_thread::sleep_for(1s);
  press(dialog, {"Delete"});
  std::this_thread::sleep_for(300ms);
  const testing::Picture shown_dialog = picture(dialog);
  save_picture(shown_dialog, "window-folder-dialog.png");
  auto confirmed = [&] { return read_settings(slurp(config_path())).game_confirmed; };
  for (int attempt = 0; attempt < 3 && dialog_shown() && !confirmed(); ++attempt) {
    click(dialog, {shown_dialog.width - 45, shown_dialog.height - 24});
    eventually(confirmed, 5s);
  }
  ASSERT_TRUE(eventually(confirmed, 10s)) << "the game was not confirmed";
  EXPECT_EQ(read_settings(slurp(config_path())).game_dir, game.string());

  // The mod card is the left one; the sign-in button on the right is gold too.
  ASSERT_TRUE(eventually(
      [&] { return release.requests("/launcher/beta/manifest.json") > 0 && primary_button(launcher, 640); }, 30s))
      << "no install button";
  std::this_thread::sleep_for(1500ms);  // the cards' entrance, the release shown
  const auto clicked = std::chrono::steady_clock::now();
  auto fetching = [&] {
    return release.total_requests() >
           release.requests("/launcher/beta/manifest.json") + release.requests("/launcher/manifest.json");
  };
  ASSERT_TRUE(click_primary(launcher, 640, fetching)) << "the install did not start";  // "Встановити 1.0"
  ASSERT_TRUE(eventually([&] { return release.requests("/files/" + files[5].sha256) > 0; }, 20s));
  save_screenshot(launcher, "window-installing.png");
  ASSERT_TRUE(
      eventually([&] { return read_mod_stamp(game, "modZornivel") && read_mod_stamp(game, "modZornivelVideo"); }, 60s))
      << "the mod was not installed";
  const auto installed = std::chrono::steady_clock::now();
  EXPECT_EQ(slurp(game / "mods/modZornivelVideo/content/intro.usm"), testing::test_bytes(400'000, 99));
  std::this_thread::sleep_for(2s);  // the page's answer drawn
  save_screenshot(launcher, "window-installed.png");
  auto ms = [](auto from, auto to) { return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(); };
  std::printf("window: the first start shown in %lld ms; the install of 1.6 MB took %lld ms\n",
              static_cast<long long>(ms(started, shown)), static_cast<long long>(ms(clicked, installed)));
}

// The player's pointer on a display, through XTest: the left button pressed
// and released, and moves in small steps as a hand makes them.
class Pointer {
 public:
  explicit Pointer(Display* display) : display_(display) {}

  void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    x_ = x;
    y_ = y;
  }
  void press() { button(True); }
  void release() { button(False); }

  // A press and a release together, as a touchpad's tap.
  void tap() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void glide_by(int dx, int dy) {
    const int from_x = x_, from_y = y_;
    for (int step = 1; step <= 10; ++step) {
      move_to(from_x + dx * step / 10, from_y + dy * step / 10);
      std::this_thread::sleep_for(30ms);
    }
  }
  // Press, move by (dx, dy), release: the drag of a player's hand.
  void drag_by(int dx, int dy) {
    press();
    std::this_thread::sleep_for(400ms);  // the press reaches the window, and the window the manager
    glide_by(dx, dy);
    std::this_thread::sleep_for(200ms);
    release();
  }

 private:
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down, CurrentTime);
    XFlush(display_);
  }

  Display* display_;
  int x_ = 0, y_ = 0;
};

// The notification area of a desktop that shows indicators: a
// StatusNotifierWatcher on the session bus, which the icons register with,
// and which activates an icon as its panel does on a middle click.
class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher() {
    static const char* const kInterface = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)";
    context_ = g_main_context_new();
    // The calls that come in are answered on the watcher's thread, which runs this context.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (bus_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable{&StatusNotifierWatcher::on_call, &StatusNotifierWatcher::on_property,
                                               nullptr, {}};
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
    }
    g_main_context_pop_thread_default(context_);
    if (bus_ == nullptr) return;
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~StatusNotifierWatcher() {
    if (loop_ != nullptr) {
      while (!g_main_loop_is_running(loop_)) std::this_thread::sleep_for(10ms);
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  // Activates the icon of process `pid` as a middle click does; false while it has none.
  bool secondary_activate(pid_t pid) {
    std::vector<std::pair<std::string, std::string>> items;
    {
      std::lock_guard lock(mutex_);
      items = items_;
    }
    for (const auto& [sender, path] : items) {
      if (pid_of(sender) != pid) continue;
      GVariant* done =
          g_dbus_connection_call_sync(bus_, sender.c_str(), path.c_str(), "org.kde.StatusNotifierItem",
                                      "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (done != nullptr) g_variant_unref(done);
      return done != nullptr;
    }
    return false;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names its object's path, or its bus name with the usual path.
      std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
      std::lock_guard lock(self->mutex_);
      self->items_.emplace_back(sender, path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (std::string_view(name) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  pid_t pid_of(const std::string& sender) {
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer == nullptr) return 0;
    guint32 pid = 0;
    g_variant_get(answer, "(u)", &pid);
    g_variant_unref(answer);
    return static_cast<pid_t>(pid);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> items_;  // (sender, object path)
};

// The frameless window and the tray icon under a window manager, on a
// display of their own.
class ManagedWindow : public LauncherProcess {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(managed_.ready()) << "no Xvfb with Openbox (scripts/setup.sh installs them)";
    set_env("DISPLAY", managed_.name());
    PersistedSettings settings = default_settings();
    settings.autostart = false;
    write_atomic(config_path(), settings_to_text(settings));
  }

  // Starts the launcher and, unless hidden, waits for its window.
  void launch(std::vector<std::string> args = {}) {
    const bool hidden = !args.empty() && args.front() == "--hidden";
    launcher_ = start(std::move(args));
    if (!hidden) {
      ASSERT_TRUE(eventually([&] { return managed_screen_.viewable(window()); }, 60s)) << "the window was not shown";
    }
  }

  Window window() { return managed_screen_.window_of(launcher_); }
  testing::Geometry geometry() { return managed_screen_.geometry(window()); }
  // The window's (x, y) on the screen.
  std::pair<int, int> at(int x, int y) {
    const testing::Geometry g = geometry();
    return {g.x + x, g.y + y};
  }
  // The name of the pointer's shape where it is.
  std::string pointer_shape() {
    XFixesCursorImage* image = XFixesGetCursorImage(managed_screen_.get());
    std::string name = image != nullptr && image->name != nullptr ? image->name : "";
    if (image != nullptr) XFree(image);
    return name;
  }
  // Drags from (x, y) of the window by (dx, dy), and answers where the window settled.
  testing::Geometry drag(int x, int y, int dx, int dy) {
    auto [from_x, from_y] = at(x, y);
    pointer_.move_to(from_x, from_y);
    pointer_.drag_by(dx, dy);
    return settled();
  }
  // Waits for the window's geometry to settle, and answers it.
  testing::Geometry settled() {
    testing::Geometry last = geometry();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(100ms);
      testing::Geometry now = geometry();
      if (now == last && i >= 3) break;
      last = now;
    }
    return last;
  }

  testing::ManagedDisplay managed_;
  testing::X11Display managed_screen_{managed_.name().c_str()};
  Pointer pointer_{managed_screen_.get()};
  pid_t launcher_ = 0;
};

// Tab goes round the main screen's controls in the real window, and every
// stop shows its ring: none rests on the web view itself, where nothing is
// drawn. On a display of its own, where no other window takes the keys.
TEST_F(ManagedWindow, EveryTabStopOnTheMainScreenShowsWhereTheFocusIs) {
  testing::ReleaseServer release;
  set_env("ZORNIVEL_BETA_MANIFEST", release.put("/launcher/beta/manifest.json", R"({"version":"1.2"})"));
  write("game/bin/x64_dx12/witcher3.exe", "MZ");
  PersistedSettings settings = default_settings();
  settings.game_dir = (root() / "game").string();
  settings.store = "steam";
  settings.game_confirmed = true;
  settings.autostart = false;
  write_atomic(config_path(), settings_to_text(settings));

  launch();
  ASSERT_TRUE(eventually([&] { return release.requests("/launcher/beta/manifest.json") > 0; }, 60s));
  const Window w = window();
  managed_screen_.focus(w);
  // The page with nothing focused, once it has stopped changing.
  std::vector<bool> nothing_focused, before;
  ASSERT_TRUE(eventually(
      [&] { return (nothing_focused = ring_coloured(managed_screen_.picture(w))) == std::exchange(before, nothing_focused); }, 20s));
  // The ring a stop draws, once two pictures in a row show it alike; none
  // when no ring shows within 30 s (a loaded machine paints late).
  auto ring_of_stop = [&] {
    RingBox last, now;
    const bool shown = eventually(
        [&] {
          now = new_ring(managed_screen_.picture(w), nothing_focused);
          return now.pixels >= 60 && now == std::exchange(last, now);
        },
        30s);
    return shown ? std::optional(now) : std::nullopt;
  };
  std::optional<RingBox> first;
  int stops = 0;
  for (; stops < 40; ++stops) {
    press(managed_screen_, w, {"Tab"});
    const std::optional<RingBox> ring = ring_of_stop();
    EXPECT_TRUE(ring) << "Tab " << stops + 1 << " shows no ring";
    if (first && ring == first) break;
    if (!first) first = ring;
  }
  EXPECT_LT(stops, 40) << "Tab never came back to the first control";
  EXPECT_GT(stops, 3);
}

// A tap on the title bar (press and release before the page has asked for a
// move) moves nothing: the window does not follow the pointer afterwards,
// while a press held and moved still drags it.
TEST_F(ManagedWindow, ATapOnTheTitleBarLeavesTheWindowWhereItIs) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::pair<int, int> title{300, 19};  // the drag area, left of the title bar's buttons
  // The drag area answers once the page is drawn: until then a drag moves nothing.
  testing::Geometry before = settled();
  ASSERT_TRUE(eventually(
      [&] {
        const testing::Geometry from = settled();
        before = drag(title.first, title.second, 60, 40);
        return before.x == from.x + 60 && before.y == from.y + 40;
      },
      60s))
      << "a drag of the title bar did not move the window: " << before.text();

  auto [x, y] = at(title.first, title.second);
  pointer_.move_to(x, y);
  pointer_.tap();
  std::this_thread::sleep_for(1500ms);  // the page's call for a move reaches the window
  pointer_.glide_by(150, 100);
  const testing::Geometry after = settled();
  EXPECT_EQ(after, before) << "the window followed the pointer after a tap";
}

// The edges and corners of the frameless window resize it, down to its
// minimum size of 1040 x 740.
TEST_F(ManagedWindow, TheWindowsEdgesAndCornersResizeItDownToTheMinimum) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const testing::Geometry start = settled();
  ASSERT_EQ(start.width, 1100);
  ASSERT_EQ(start.height, 760);

  // The pointer's shape on each edge and corner, and back on the page.
  const struct {
    int x, y;
    const char* shape;
  } shapes[] = {{550, 400, "left_ptr"},       {1099, 400, "right_side"}, {1099, 759, "bottom_right_corner"},
                {550, 759, "bottom_side"},    {0, 0, "top_left_corner"}, {550, 0, "top_side"},
                {1090, 2, "top_right_corner"}, {2, 750, "bottom_left_corner"}, {3, 400, "left_side"},
                {550, 400, "left_ptr"}};
  for (const auto& point : shapes) {
    auto [x, y] = at(point.x, point.y);
    pointer_.move_to(x, y);
    EXPECT_TRUE(eventually([&] { return pointer_shape() == point.shape; }, 2s))
        << point.x << "," << point.y << ": " << pointer_shape() << ", not " << point.shape;
  }

  const testing::Geometry grown = drag(start.width - 2, start.height - 2, 100, 60);
  EXPECT_EQ(grown, (testing::Geometry{start.x, start.y, 1200, 820})) << "the bottom right corner";
  const testing::Geometry narrowed = drag(1, grown.height / 2, 400, 0);
  EXPECT_EQ(narrowed, (testing::Geometry{grown.x + grown.width - 1040, grown.y, 1040, 820}))
      << "the left edge, past the minimum width";
  const testing::Geometry lowered = drag(narrowed.width / 2, 1, 0, 200);
  EXPECT_EQ(lowered, (testing::Geometry{narrowed.x, narrowed.y + narrowed.height - 740, 1040, 740}))
      << "the top edge, past the minimum height";
  EXPECT_EQ(drag(520, 600, -50, -50), lowered) << "a drag inside the page";
}

// The tray icon's own activation shows the hidden window: a middle click (the
// indicator reports no left click on its icon; that one opens the menu).
TEST_F(ManagedWindow, TheTrayIconsActivationShowsTheWindow) {
  StatusNotifierWatcher watcher;
  ASSERT_NO_FATAL_FAILURE(launch({"--hidden"}));
  ASSERT_TRUE(eventually([&] { return watcher.secondary_activate(launcher_); }, 60s)) << "no icon registered";
  EXPECT_TRUE(eventually([&] { return managed_screen_.viewable(window()); }, 10s)) << "the window was not shown";
}

}  // namespace
}  // namespace zv
