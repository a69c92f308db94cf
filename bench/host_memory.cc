// The window's cost: starts the built program in a temporary home with a game
// folder the player has confirmed, and measures the time to the first painted
// page and to the main screen (its two cards), the memory of each process
// (proportional and private, launcher, web content and network), and the
// processor time of all of them together while the main screen shows with
// focus just after the player moved the pointer (the page's animations run
// where it is composited), with
// focus when nothing has happened for longer than the page waits before it
// rests, out of focus, and hidden in the tray. Fails when
// the page does not reach its main screen. Needs a display
// (xvfb-run -a bench_host_memory on a machine without one).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::optional<pid_t> process_named(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") == std::string::npos && name_of(std::stoi(pid)) == name) {
      return std::stoi(pid);
    }
  }
  return std::nullopt;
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
Load measure_load(pid_t launcher, std::optional<pid_t> x_server) {
  std::map<pid_t, long long> start;
  for (pid_t pid : process_tree(launcher)) start[pid] = cpu_ticks(pid);
  const long long x_start = x_server ? cpu_ticks(*x_server) : 0;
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
  if (x_server) load.x_server = 100.0 * (cpu_ticks(*x_server) - x_start) / tick / seconds;
  return load;
}

void print_load(const char* what, const Load& load, double goal) {
  std::printf("%-34s launcher's processes %6.1f %% of one core (goal: under %.0f %%, %s); X server %6.1f %%\n", what,
              load.launcher, goal, load.launcher < goal ? "met" : "not met", load.x_server);
  for (const auto& [name, share] : load.by_process) std::printf("  %-18s %6.1f %%\n", name.c_str(), share);
  zv::bench::figure(std::string("processor, ") + what, load.launcher, "% of a core");
}

}  // namespace

int main() {
  X11Display screen;
  if (!screen.open()) {
    std::puts("host_memory: no display; run it as `xvfb-run -a bench_host_memory`");
    return 0;
  }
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
  std::printf("load at start %s\n", zv::bench::load_average().c_str());
  std::error_code no_dri;
  bool render_node = false;
  for (const auto& entry : fs::directory_iterator("/dev/dri", no_dri)) {
    render_node = render_node || entry.path().filename().string().starts_with("renderD");
  }
  std::printf("page drawn %s\n", render_node ? "with compositing (a graphics render node)"
                                              : "without compositing (no graphics render node)");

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
    std::printf("first painted page %.2f s after start (goal: within %.1f s, %s); main screen with its cards %.2f s\n",
                *first_paint, kFirstPaintGoal, *first_paint <= kFirstPaintGoal ? "met" : "not met", *main_screen);
    zv::bench::figure("start to the first painted page", *first_paint, "s");
    zv::bench::figure("start to the main screen with its cards", *main_screen, "s");
    std::this_thread::sleep_for(3s);  // the cards' entrance and the first calls settle

    double web_pss = 0;
    for (pid_t process : process_tree(pid)) {
      const std::string name = name_of(process);
      const double pss = rollup_kib(process, "Pss") / 1024.0;
      const double priv = (rollup_kib(process, "Private_Clean") + rollup_kib(process, "Private_Dirty")) / 1024.0;
      std::printf("  %-18s pid %-7d PSS %7.1f MiB, private %7.1f MiB\n", name.c_str(), process, pss, priv);
      if (name.rfind("WebKit", 0) == 0) web_pss += pss;
      if (process == pid) zv::bench::figure("memory of the launcher's own process (PSS)", pss, "MiB");
    }
    std::printf("web view's processes together: PSS %.1f MiB (goal: under %.0f MiB, %s)\n", web_pss, kWebMemoryGoalMiB,
                web_pss < kWebMemoryGoalMiB ? "met" : "not met");
    zv::bench::figure("memory of the web view's processes together (PSS)", web_pss, "MiB");

    const std::optional<pid_t> x_server = process_named("Xvfb");
    screen.focus(window);
    touch(screen, window);
    std::this_thread::sleep_for(1s);
    print_load("main screen, focused, just touched:", measure_load(pid, x_server), kFocusedGoal);
    std::this_thread::sleep_for(kRestAfter - kMeasureTime);
    print_load("main screen, focused, nothing done:", measure_load(pid, x_server), kFocusedGoal);
    unfocus(screen);
    std::this_thread::sleep_for(1s);
    print_load("main screen, out of focus:", measure_load(pid, x_server), kBackgroundGoal);
    screen.focus(window);
    screen.close(window);
    std::this_thread::sleep_for(1s);
    print_load("hidden in the tray:", measure_load(pid, x_server), kBackgroundGoal);
  }
  std::printf("load at end %s\n", zv::bench::load_average().c_str());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);
  return status;
}
