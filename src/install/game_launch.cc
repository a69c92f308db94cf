#include "install/game_launch.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "game/detection.h"
#include "game/processes.h"
#include "game/steamcfg.h"
#include "platform/facility.h"
#include "release/catalogue.h"
#include "shell/app.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

void step_aside(const App& app, bool tray) {
  std::optional<MainWindow> window = main_window(app);
  if (!window) return;
  if (tray) {
    window->hide();
  } else {
    window->minimise();
  }
}

bool any_account_has_option() {
  auto configs = read_steam_localconfigs();
  if (!std::holds_alternative<std::vector<SteamLocalConfig>>(configs)) return false;
  const std::vector<SteamLocalConfig> selected =
      select_steam_localconfigs(std::move(std::get<std::vector<SteamLocalConfig>>(configs)));
  return std::any_of(selected.begin(), selected.end(), [](const SteamLocalConfig& c) { return c.has_flag; });
}

void start_watcher(const App& app, bool tray, InstallClock& clock) {
  try {
    app.keep_thread(std::jthread(
        [&app, tray, &clock](std::stop_token stop) { watch_game_window(app, tray, std::move(stop), clock); }));
  } catch (const std::system_error& e) {
    // The game has started already; only the second step aside is lost.
    log_line(std::string("the game watcher could not start: ") + e.what());
  }
}

}  // namespace

json::Document play_result_to_json(const PlayResult& result) {
  json::Document doc = json::Document::object();
  doc["updated"] = json::or_null(result.updated);
  doc["background"] = json::or_null(result.background);
  return doc;
}

std::string steam_launch_address() {
  if (any_account_has_option()) return "steam://rungameid/" + std::string(kSteamAppId);
  return "steam://run/" + std::string(kSteamAppId) + "//" + std::string(kLaunchOption) + "/";
}

platform::ProgramStart direct_game_start(const fs::path& game) {
  const fs::path program = game_exe_path(game);
  const fs::path folder = program.has_parent_path() ? program.parent_path() : game;
  return {program, {std::string(kLaunchOption)}, folder};
}

Status start_game(const App& app, const PersistedSettings& settings) {
  Result<fs::path> game = check_game_dir(settings);
  if (!game) return fail(game.error());
  if (settings.store == "steam") return app.host().open_address(steam_launch_address());
  if (std::error_code ec = platform::facility<platform::ProgramStarter>().start_detached(direct_game_start(*game))) {
    return fail("Не вдалося запустити гру: " + os_error_text(ec));
  }
  return {};
}

Result<PlayResult> launch_game(const App& app, InstallClock& clock) {
  PlayResult result;
  // The update before the start joins here with the install engine's apply step.
  const PersistedSettings settings = settings_snapshot(app.state());
  if (Status started = start_game(app, settings); !started) return fail(started.error());
  step_aside(app, settings.tray);
  start_watcher(app, settings.tray, clock);
  return result;
}

void watch_game_window(const App& app, bool tray, std::stop_token stop, InstallClock& clock, GameWatch watch) {
  for (int check = 0; check < watch.checks; ++check) {
    clock.pause(watch.interval);
    if (stop.stop_requested()) return;
    if (!is_game_running()) continue;
    clock.pause(watch.settle);
    if (!stop.stop_requested()) step_aside(app, tray);
    return;
  }
}

}  // namespace zv
