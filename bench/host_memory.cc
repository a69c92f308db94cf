// The window's cost: starts the built program in a temporary home with a game
// folder the player has confirmed, and measures the time to the first painted
// page and to the main screen (its two cards), the memory of each process
// (proportional and private, launcher, web content and network), and the
// processor time of all of them together while the main screen shows with
// focus just after the player moved the pointer (the page's animations run
// where it is composited), with
// focus when nothing has happened for longer than the page waits before it
// rests, out of focus, and hidden in the tray. Fails when
// the page does not reach its main screen. The launcher runs on a virtual
// display (Xvfb) and a session bus of the benchmark's own, never on another
// program's, and each figure is given with the machine's load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"

// Last: Xlib's macros would break the headers above.
#include "support/x11_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zv::testing::Picture;
using zv::testing::X11Display;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFirstPaintGoal = 1.2;    // seconds
constexpr double kLauncherMemoryGoalMiB = 40;  // private memory of the launcher's own process
constexpr double kWebMemoryGoalMiB = 200;  // PSS of the web view's processes
constexpr double kFocusedGoal = 10;        // % of one core
constexpr double kBackgroundGoal = 1;      // % of one core, out of focus or hidden
constexpr auto kMeasureTime = 10s;
constexpr auto kRestAfter = 30s;  // the page rests when left alone this long

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string name_of(pid_t pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child;
      while (in >> child) tree.push_back(child);
    }
  }
  return tree;
}

// Processor time of a process so far, in clock ticks.
long long cpu_ticks(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

// A field of /proc/<pid>/smaps_rollup in KiB.
long rollup_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// A program the benchmark starts for the launcher (its display, its bus) and
// ends with it. It tells what it serves on descriptor 3 as one line: Xvfb its
// display number (-displayfd 3), dbus-daemon its address (--print-address=3).
class Service {
 public:
  explicit Service(std::vector<std::string> args) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    char c;
    while (pid_ != 0 && read(channel[0], &c, 1) == 1 && c != '\n') told_ += c;
    close(channel[0]);
  }
  ~Service() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  pid_t pid() const { return pid_; }
  // What it told; empty when it could not start.
  const std::string& told() const { return told_; }

 private:
  pid_t pid_ = 0;
  std::string told_;
};

// The shared libraries mapped into a process, by file name.
std::vector<std::string> libraries_of(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string with_goal(const char* what, const char* unit, double goal, bool met) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %.4g %s", what, goal, unit);
  return std::string(text) + (met ? ", met" : ", not met");
}

// Another window takes the focus, as another program's would.
void unfocus(X11Display& screen) {
  Display* display = screen.get();
  const Window other = XCreateSimpleWindow(display, screen.root(), 0, 0, 200, 100, 0, 0, 0);
  XMapRaised(display, other);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);
  XSetInputFocus(display, other, RevertToParent, CurrentTime);
  XSync(display, False);
}

// The player moves the pointer over the window.
void touch(X11Display& screen, Window w) {
  XWarpPointer(screen.get(), None, w, 0, 0, 0, 0, 300, 300);
  XWarpPointer(screen.get(), None, w, 0, 0, 0, 0, 320, 310);
  XSync(screen.get(), False);
}

int channel_sum(unsigned rgb) { return (rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF); }

// The title bar (the top 38 rows) shows something besides the window's
// background colour.
bool title_bar_painted(const Picture& shot) {
  constexpr unsigned kBackground = 0x0f0d0b;
  int painted = 0;
  for (int y = 0; y < std::min(38, shot.height); ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (std::abs(channel_sum(shot.at(x, y)) - channel_sum(kBackground)) > 24) ++painted;
    }
  }
  return painted > 50;  // the name and the buttons, not a stray pixel
}

// The main screen shows two cards side by side: four vertical card borders,
// each a column lighter than both its neighbours over the middle third of the
// window's height. The first-start card and the settings panel have two.
int card_borders(const Picture& shot) {
  int borders = 0;
  bool previous = false;
  for (int x = 1; x + 1 < shot.width; ++x) {
    int lighter = 0, rows = 0;
    for (int y = shot.height / 3; y < 2 * shot.height / 3; ++y, ++rows) {
      const int here = channel_sum(shot.at(x, y));
      if (here > channel_sum(shot.at(x - 1, y)) + 6 && here > channel_sum(shot.at(x + 1, y)) + 6) ++lighter;
    }
    const bool border = rows > 0 && lighter * 10 >= rows * 9;
    if (border && !previous) ++borders;
    previous = border;
  }
  return borders;
}

void write_config(const fs::path& home, const fs::path& game) {
  fs::create_directories(game / "bin/x64_dx12");
  std::ofstream(game / "bin/x64_dx12/witcher3.exe") << "MZ";
  fs::create_directories(home / ".config/zornivel");
  // An unreachable release server: the mod card shows its error at once.
  std::ofstream(home / ".config/zornivel/config.json")
      << R"({"game_dir":")" << game.string()
      << R"(","store":"unknown","game_confirmed":true,"tray":true,"stats":false,"autostart":false,)"
      << R"("manifest_url":"http://127.0.0.1:9/launcher/manifest.json","site_url":"http://127.0.0.1:9"})";
}

// Processor time of the launcher's processes (and of the X server beside
// them) over the measuring time, in % of one core.
struct Load {
  double launcher = 0, x_server = 0;
  std::map<std::string, double> by_process;
};
Load measure_load(pid_t launcher, pid_t x_server) {
  std::map<pid_t, long long> start;
  for (pid_t pid : process_tree(launcher)) start[pid] = cpu_ticks(pid);
  const long long x_start = cpu_ticks(x_server);
  const auto began = Clock::now();
  std::this_thread::sleep_for(kMeasureTime);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  Load load;
  for (pid_t pid : process_tree(launcher)) {
    const double share = 100.0 * (cpu_ticks(pid) - start[pid]) / tick / seconds;
    load.by_process[name_of(pid)] += share;
    load.launcher += share;
  }
  load.x_server = 100.0 * (cpu_ticks(x_server) - x_start) / tick / seconds;
  return load;
}

void print_load(const char* what, const Load& load, double goal) {
  const std::string goal_text = with_goal("under", "%", goal, load.launcher < goal);
  std::printf("%-34s launcher's processes %6.1f %% of one core (goal: %s); X server %6.1f %%; load %s\n", what,
              load.launcher, goal_text.c_str(), load.x_server, zv::bench::load_average().c_str());
  for (const auto& [name, share] : load.by_process) std::printf("  %-18s %6.1f %%\n", name.c_str(), share);
  zv::bench::figure(std::string("processor, ") + what, load.launcher, "% of a core", {}, 0, 0, goal_text);
}

}  // namespace

int main() {
  std::string home_template = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  if (mkdtemp(home_template.data()) == nullptr) return 1;
  const fs::path home = home_template;
  fs::create_directories(home / "run");
  fs::create_directories(home / ".cache");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  // Every server it is given is on this machine, and none listens there.
  setenv("ZORNIVEL_BETA_MANIFEST", "http://127.0.0.1:9/launcher/beta/manifest.json", 1);
  setenv("ZORNIVEL_UPDATE_FEED", "http://127.0.0.1:9/launcher/beta/latest.json", 1);
  write_config(home, home / "game");

  Service x_server({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  Service bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
  if (x_server.told().empty() || bus.told().empty()) {
    std::printf("host_memory: cannot start %s\n", x_server.told().empty() ? "Xvfb" : "dbus-daemon");
    fs::remove_all(home);
    return 1;
  }
  setenv("DISPLAY", (":" + x_server.told()).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.told().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  X11Display screen;
  if (!screen.open()) {
    std::printf("host_memory: cannot open the display :%s\n", x_server.told().c_str());
    fs::remove_all(home);
    return 1;
  }
  std::printf("display :%s and a session bus of its own; load at start %s\n", x_server.told().c_str(),
              zv::bench::load_average().c_str());
  std::error_code no_dri;
  bool render_node = false;
  for (const auto& entry : fs::directory_iterator("/dev/dri", no_dri)) {
    render_node = render_node || entry.path().filename().string().starts_with("renderD");
  }
  std::printf("page drawn %s\n", render_node ? "with compositing (a graphics render node)"
                                              : "without compositing or OpenGL (no graphics render node)");

  std::string program = ZV_LAUNCHER_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const auto started = Clock::now();
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::printf("host_memory: cannot start %s\n", program.c_str());
    return 1;
  }
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  std::optional<double> first_paint, main_screen;
  Window window = 0;
  while (since_start() < 30 && !main_screen) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) break;
    if (window == 0) window = screen.window_of(pid);
    const Picture shot = screen.picture(window);
    if (!shot.empty()) {
      if (!first_paint && title_bar_painted(shot)) first_paint = since_start();
      if (first_paint && card_borders(shot) >= 4) main_screen = since_start();
    }
    std::this_thread::sleep_for(10ms);
  }
  int status = 1;
  if (!main_screen) {
    std::printf("host_memory: the page did not reach its main screen within 30 s (first paint %s)\n",
                first_paint ? std::to_string(*first_paint).c_str() : "never");
  } else {
    status = 0;
    const std::string paint_goal =
        with_goal("within", "s", kFirstPaintGoal, *first_paint <= kFirstPaintGoal);
    std::printf("first painted page %.2f s after start (goal: %s); main screen with its cards %.2f s; load %s\n",
                *first_paint, paint_goal.c_str(), *main_screen, zv::bench::load_average().c_str());
    zv::bench::figure("start to the first painted page", *first_paint, "s", {}, 0, 0, paint_goal);
    zv::bench::figure("start to the main screen with its cards", *main_screen, "s");
    std::this_thread::sleep_for(3s);  // the cards' entrance and the first calls settle

    double web_pss = 0, web_private = 0, launcher_private = 0;
    for (pid_t process : process_tree(pid)) {
      const std::string name = name_of(process);
      const double pss = rollup_kib(process, "Pss") / 1024.0;
      const double priv = (rollup_kib(process, "Private_Clean") + rollup_kib(process, "Private_Dirty")) / 1024.0;
      std::printf("  %-18s pid %-7d PSS %7.1f MiB, private %7.1f MiB\n", name.c_str(), process, pss, priv);
      if (name.rfind("WebKit", 0) == 0) web_pss += pss, web_private += priv;
      if (process == pid) launcher_private = priv;
    }
    const std::vector<std::string> libraries = libraries_of(pid);
    std::string opengl;
    for (const std::string& name : libraries) {
      for (const char* part : {"swrast_dri", "libGLX_mesa", "libEGL_mesa", "libLLVM"}) {
        if (name.find(part) != std::string::npos) opengl += " " + name;
      }
    }
    std::printf("launcher's own process: %zu shared libraries; the software OpenGL stack %s%s\n", libraries.size(),
                opengl.empty() ? "not loaded" : "loaded:", opengl.c_str());
    zv::bench::figure("shared libraries in the launcher's own process", static_cast<double>(libraries.size()), "");
    const std::string launcher_goal = with_goal("under", "MiB", kLauncherMemoryGoalMiB,
                                                launcher_private < kLauncherMemoryGoalMiB);
    const std::string web_goal = with_goal("under", "MiB", kWebMemoryGoalMiB, web_pss < kWebMemoryGoalMiB);
    std::printf("launcher's own process: private %.1f MiB (goal: %s); load %s\n", launcher_private,
                launcher_goal.c_str(), zv::bench::load_average().c_str());
    std::printf("web view's processes together: PSS %.1f MiB (goal: %s), private %.1f MiB\n", web_pss,
                web_goal.c_str(), web_private);
    zv::bench::figure("memory of the launcher's own process (private)", launcher_private, "MiB", {}, 0, 0,
                      launcher_goal);
    zv::bench::figure("memory of the web view's processes together (PSS)", web_pss, "MiB", {}, 0, 0, web_goal);
    zv::bench::figure("memory of the web view's processes together (private)", web_private, "MiB");

    screen.focus(window);
    touch(screen, window);
    std::this_thread::sleep_for(1s);
    print_load("main screen, focused, just touched:", measure_load(pid, x_server.pid()), kFocusedGoal);
    std::this_thread::sleep_for(kRestAfter - kMeasureTime);
    print_load("main screen, focused, nothing done:", measure_load(pid, x_server.pid()), kFocusedGoal);
    unfocus(screen);
    std::this_thread::sleep_for(1s);
    print_load("main screen, out of focus:", measure_load(pid, x_server.pid()), kBackgroundGoal);
    screen.focus(window);
    screen.close(window);
    std::this_thread::sleep_for(1s);
    print_load("hidden in the tray:", measure_load(pid, x_server.pid()), kBackgroundGoal);
  }
  std::printf("load at end %s\n", zv::bench::load_average().c_str());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);
  return status;
}
