/*
 * Carries a press of play from a possible mod update to a running game. launch_game() first lets
 * update_before_start() bring pending components in, either at once or by handing them to the
 * background, then starts the game through Steam or directly, moves the launcher's window away and
 * leaves a thread that does so again when the game is seen running. Trouble with the update is
 * reported or passed over and the start goes on; a failed start ends the flow before the window is
 * touched.
 */
#include "install/game_launch.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "game/detection.h"
#include "game/game_config.h"
#include "game/processes.h"
#include "game/steamcfg.h"
#include "install/apply.h"
#include "install/links.h"
#include "install/pending_update.h"
#include "install/progress.h"
#include "install/staging.h"
#include "install/swap.h"
#include "install/update_in_background.h"
#include "platform/facility.h"
#include "release/catalogue.h"
#include "release/manifest_load.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/files.h"
#include "shell/http_client.h"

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

// One selected account with the option is enough. Configs that cannot be read count as not having
// it, so the launch address then carries the option itself.
bool any_account_has_option() {
  auto configs = read_steam_localconfigs();
  if (!std::holds_alternative<std::vector<SteamLocalConfig>>(configs)) return false;
  const std::vector<SteamLocalConfig> selected =
      select_steam_localconfigs(std::move(std::get<std::vector<SteamLocalConfig>>(configs)));
  return std::any_of(selected.begin(), selected.end(), [](const SteamLocalConfig& c) { return c.has_flag; });
}

void start_watcher(const App& app, bool tray, InstallClock& clock) {
  try {
    // The thread holds app and clock by reference, so both have to outlive it; tray is copied as
    // it was at the start.
    app.keep_thread(StoppableThread(
        [&app, tray, &clock](const StopSignal& stop) { watch_game_window(app, tray, stop, clock); }));
  } catch (const std::system_error& e) {
    // The game has started already; only the second step aside is lost.
    log_line(std::string("the game watcher could not start: ") + e.what());
  }
}

bool has_voice(const std::vector<Component>& components) {
  return std::any_of(components.begin(), components.end(), [](const Component& c) { return c.id == "voice"; });
}

// Room on the volume of `mods` for what the update fetches and a tenth more;
// a volume that cannot be asked is not tested.
Status check_room_before_start(const fs::path& game, const std::vector<Component>& pending) {
  std::uint64_t need = 0;
  for (const Component& component : pending) need += bytes_to_fetch(game, component, mod_folder(game, component.dir));
  // Nothing to fetch means nothing to measure, and the mods folder is not created either.
  if (need == 0) return {};
  std::error_code ec;
  // Created before the question about space, which is asked of this very folder. An existing
  // folder is no error.
  fs::create_directories(game / "mods", ec);
  if (ec) return fail("Не вдалося створити теку mods: " + os_error_text(ec));
  VolumeSpace space;
  if (free_space(game / "mods", space)) return {};
  // For 1000 bytes to fetch, 1100 have to be available; the tenth is rounded down, so below 10
  // bytes it adds nothing.
  if (space.available_bytes < need + need / 10) return fail("замало місця на диску");
  return {};
}

// The pending components brought in while the player waits: a copy staged
// earlier is only swapped in, the others installed with the page watching.
Status update_in_foreground(const App& app, const fs::path& game, const std::vector<Component>& pending,
                            const ProgressSink& sink) {
  AppState& state = app.state();
  const std::optional<std::string> channel = cached_manifest_channel(state);
  // Checked for all components together before the first is touched. Later failures return at once
  // and leave the components already brought in as they are.
  if (Status room = check_room_before_start(game, pending); !room) return room;
  for (const Component& component : pending) {
    if (is_staged_copy_ready(game, component)) {
      // The links are synced after the swap, so that they follow the folder now in place.
      if (Status swapped = swap_mod_folder(game, component.dir); !swapped) return swapped;
      if (auto links = sync_links(game, component.dir); !links) return fail(links.error());
    } else if (Status installed = install_component(*state.http, game, component, sink, channel); !installed) {
      return installed;
    }
  }
  // The game's config is applied only when the voice component was among the updates, and a
  // failure there does not fail the update.
  if (has_voice(pending)) {
    sink(new_install_progress(std::nullopt, "", "", 0, 0, phase::kConfigure));
    (void)apply_game_config(state);
  }
  return {};
}

// The update before a start, when automatic updates are on and everything it
// needs holds; anything missing skips it without a word.
PlayResult update_before_start(const App& app, TaskClock& game_poll) {
  AppState& state = app.state();
  const PersistedSettings settings = settings_snapshot(state);
  // Asked before the manifest is loaded, so a start with updates off or a game already running
  // skips that work.
  if (!settings.auto_update || !settings.game_confirmed || is_game_running()) return {};
  Result<fs::path> game = check_game_dir(settings);
  if (!game) return {};
  Result<HeldManifest> manifest = load_manifest(state);
  if (!manifest || launcher_too_old(**manifest)) return {};
  std::vector<Component> pending = components_needing_update(state, *game, settings);
  if (pending.empty()) return {};
  // Taken only once there is something to install. Without the hold the update is skipped and the
  // game starts with what it has.
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return {};

  PlayResult result;
  // Worked out now because the background branch moves pending away.
  std::string version = headline_version(pending);
  if (!updates_before_start(pending_download_size(*game, pending))) {
    // A copy, since version itself is moved into the background update below.
    result.background = version;
    // The flag goes with the update, which gives it back after its staging.
    app.runtime().spawn(run_background_update(app, std::move(*hold),
                                              PendingUpdate{*game, std::move(pending), std::move(version)}, game_poll));
    return result;
  }
  const ProgressSink sink = page_progress_sink(app);
  const auto done = [&sink] { sink(new_install_progress(std::nullopt, "", "", 0, 0, phase::kDone)); };
  // Turns an exception into a failed Status, so both kinds of failure share the path below and the
  // hold is released on either.
  Status updated = [&]() -> Status {
    try {
      return update_in_foreground(app, *game, pending, sink);
    } catch (const std::exception& e) {
      // Reported as any failed update: the game still starts.
      log_line(std::string("the update before the start failed: ") + e.what());
      return fail(std::string(kUnexpectedFailure));
    }
  }();
  if (updated) done();
  // Released before the ready state is settled or the failure is shown, and so before the game is
  // started.
  hold.reset();
  if (!updated) {
    done();
    (void)emit_text_event(app, "toast", "Не вдалося оновити мод: " + updated.error() + ". Запускаю з поточною версією");
    // Both fields are still empty here: the caller sees neither an updated version nor a
    // background one.
    return result;
  }
  settle_ready_state(app, *game);
  result.updated = std::move(version);
  return result;
}

}  // namespace

// The limit itself still counts as small: 209,715,200 bytes are waited for, one byte more goes to
// the background.
bool updates_before_start(std::uint64_t bytes) { return bytes <= kForegroundUpdateLimit; }

json::Document play_result_to_json(const PlayResult& result) {
  json::Document doc = json::Document::object();
  doc["updated"] = json::or_null(result.updated);
  doc["background"] = json::or_null(result.background);
  return doc;
}

std::string steam_launch_address() {
  // An account already has the option in its launch options, so the address does not repeat it.
  if (any_account_has_option()) return "steam://rungameid/" + std::string(kSteamAppId);
  return "steam://run/" + std::string(kSteamAppId) + "//" + std::string(kLaunchOption) + "/";
}

platform::ProgramStart direct_game_start(const fs::path& game) {
  const fs::path program = game_exe_path(game);
  // A path without a parent falls back to the game folder, so the program is not given an empty
  // working folder.
  const fs::path folder = program.has_parent_path() ? program.parent_path() : game;
  return {program, {std::string(kLaunchOption)}, folder};
}

Status start_game(const App& app, const PersistedSettings& settings) {
  Result<fs::path> game = check_game_dir(settings);
  if (!game) return fail(game.error());
  constexpr std::string_view kNotStarted = "Не вдалося запустити гру: ";
  // Any other store value, an empty one included, takes the direct start below.
  if (settings.store == "steam") {
    if (Status opened = app.host().open_address(steam_launch_address()); !opened) {
      return fail(std::string(kNotStarted) + opened.error());
    }
    return {};
  }
  if (std::error_code ec = platform::facility<platform::ProgramStarter>().start_detached(direct_game_start(*game))) {
    return fail(std::string(kNotStarted) + os_error_text(ec));
  }
  return {};
}

Result<PlayResult> launch_game(const App& app, InstallClock& watch, TaskClock& game_poll) {
  // The handle's end waits for a start under way and the watcher it leaves.
  std::optional<AppLifetime::Visit> visit = app.lifetime()->enter();
  if (!visit) return fail(std::string(kUnexpectedFailure));
  PlayResult result = update_before_start(app, game_poll);
  // Read again after the update, which may have taken a while, so a store, folder or tray setting
  // changed meanwhile counts for this start.
  const PersistedSettings settings = settings_snapshot(app.state());
  // Returns before the window steps aside, so the player still has the launcher in view to read
  // the message.
  if (Status started = start_game(app, settings); !started) return fail(started.error());
  step_aside(app, settings.tray);
  start_watcher(app, settings.tray, watch);
  return result;
}

// Pauses before each look, so by default the first comes after 2 seconds and the last after about
// 3 minutes (90 times 2 seconds). A game found at the fifth look, about 10 seconds in, has the
// window step aside at about 13.
void watch_game_window(const App& app, bool tray, const StopSignal& stop, InstallClock& clock, GameWatch watch) {
  for (int check = 0; check < watch.checks; ++check) {
    clock.pause_unless_stopped(watch.interval, stop);
    // The pause can end early on a stop, so the request is checked before the game is looked for.
    if (stop.stop_requested()) return;
    if (!is_game_running()) continue;
    clock.pause_unless_stopped(watch.settle, stop);
    if (!stop.stop_requested()) step_aside(app, tray);
    // One sighting ends the watch, so a window the player brings back later is left alone.
    return;
  }
}

}  // namespace zv
