// The real program under the test's display: its window, one running
// instance, and what closing the window does.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "shell/files.h"
#include "shell/settings.h"
#include "shell/vote_queue.h"
#include "support/release_server.h"
#include "support/temp_home.h"

// Last: Xlib's macros (None, Status, …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

extern char** environ;

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LauncherProcess : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no display";
    // Other tests' windows come and go on the shared display while the tree is
    // walked; a vanished window must not end this process (Xlib's default).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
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
    if (display_ != nullptr) XCloseDisplay(display_);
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

  // The window of the launcher process `pid`, found by its title. Other
  // processes' windows (earlier tests' shells) may carry the same title.
  Window find_window(Window under, pid_t pid) {
    Atom name_atom = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root_return, parent;
    Window* kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, under, &root_return, &parent, &kids, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (property(kids[i], name_atom, utf8) == "Веларин" && window_pid(kids[i], pid_atom) == pid) {
        // The tray's fallback icon window carries the title too, with its own class.
        XClassHint hint{};
        if (XGetClassHint(display_, kids[i], &hint)) {
          if (std::string_view(hint.res_name) != "main") found = kids[i];
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (found == 0) found = find_window(kids[i], pid);
    }
    if (kids != nullptr) XFree(kids);
    return found;
  }

  std::string property(Window w, Atom name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display_, w, name, 0, 64, False, type, &actual, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 8) value.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return value;
  }

  pid_t window_pid(Window w, Atom pid_atom) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, w, pid_atom, 0, 1, False, XA_CARDINAL, &actual, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  Window launcher_window(pid_t pid) { return find_window(DefaultRootWindow(display_), pid); }

  bool window_viewable(pid_t pid) {
    Window w = launcher_window(pid);
    XWindowAttributes attrs;
    return w != 0 && XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
  }

  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // What a window manager sends when the player presses the close button.
  void press_close(pid_t pid) {
    Window w = launcher_window(pid);
    ASSERT_NE(w, 0u);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

  void save_screenshot(pid_t pid, const std::string& name) {
    Window w = launcher_window(pid);
    ASSERT_NE(w, 0u);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(display_, w, &attrs));
    XImage* image = XGetImage(display_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
    for (int y = 0; y < attrs.height; ++y) {
      guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        row[x * 3] = (pixel >> 16) & 0xff;
        row[x * 3 + 1] = (pixel >> 8) & 0xff;
        row[x * 3 + 2] = pixel & 0xff;
      }
    }
    XDestroyImage(image);
    const char* artefacts = std::getenv("ZV_ARTIFACTS");
    fs::path dir = artefacts != nullptr ? fs::path(artefacts) : root();
    fs::create_directories(dir);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, (dir / name).c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    // The window is 1100 x 760 and shows the page's background, not white.
    EXPECT_EQ(attrs.width, 1100);
    EXPECT_EQ(attrs.height, 760);
  }

  Display* display_ = nullptr;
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
      R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","url":"https://cdn.invalid/a"}]}]})");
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
}

}  // namespace
}  // namespace zv
