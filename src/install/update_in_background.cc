#include "install/update_in_background.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "app/app_config.h"
#include "base/log.h"
#include "game/component_states.h"
#include "game/game_config.h"
#include "game/processes.h"
#include "install/background_update.h"
#include "install/links.h"
#include "install/staging.h"
#include "install/swap.h"
#include "release/catalogue.h"
#include "release/component_state.h"
#include "release/manifest_load.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/http_client.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

bool all_staged(const fs::path& game, const std::vector<Component>& components) {
  return std::all_of(components.begin(), components.end(),
                     [&game](const Component& c) { return is_staged_copy_ready(game, c); });
}

bool has_voice(const std::vector<Component>& components) {
  return std::any_of(components.begin(), components.end(), [](const Component& c) { return c.id == "voice"; });
}

// Up to `ready`: the record, the first notification and the staging, the
// flag given back at the end whatever the outcome. Staged copies are built
// through the file layer, which copies a hard-linked file before its first
// change, so the live copy and the game tree stay as they are while the game
// runs.
Status stage_all(const App& app, std::optional<InstallingHold>& hold, const PendingUpdate& update) {
  AppState& state = app.state();
  const std::optional<std::string> channel = cached_manifest_channel(state);
  const bool fetching = !all_staged(update.game, update.components);
  set_bg_state(app, [&update](BackgroundUpdate& bg) {
    bg.state = "downloading";
    bg.version = update.version;
    bg.error.reset();
  });
  if (fetching) {
    show_notification(app,
                      "Завантажую оновлення мода " + update.version + " у фоні. Встановлю, коли гра буде закрита.");
  }
  const ProgressSink unseen = [](const InstallProgress&) {};
  for (const Component& component : update.components) {
    Status staged = stage_component(*state.http, update.game, component, channel, unseen);
    if (!staged) {
      hold.reset();
      return staged;
    }
  }
  hold.reset();
  set_bg_state(app, [](BackgroundUpdate& bg) { bg.state = "ready"; });
  return {};
}

// After the game has exited: the swap under the flag, or nothing when another
// operation holds it (the record stays at `ready` until it is settled).
Status swap_all(const App& app, const PendingUpdate& update) {
  AppState& state = app.state();
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return {};
  for (const Component& component : update.components) {
    // Swapped in meanwhile by an apply or a game start.
    if (!is_staged_copy_ready(update.game, component)) continue;
    if (Status swapped = swap_mod_folder(update.game, component.dir); !swapped) return swapped;
    if (auto links = sync_links(update.game, component.dir); !links) return fail(links.error());
  }
  if (has_voice(update.components)) (void)apply_game_config(state);
  hold.reset();
  set_bg_state(app, [](BackgroundUpdate& bg) { bg.state = "idle"; });
  (void)emit_event(app, "components-changed", serialize_component_states(component_states(state)));
  show_notification(app, "Мод оновлено до " + update.version + ". Можна грати!");
  return {};
}

// A step that throws ends the update with the general failure text rather
// than leaving the task with an escaped exception.
template <class Step>
Status guarded(Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    log_line(std::string("background update failed: ") + e.what());
    return fail(std::string(kUnexpectedFailure));
  }
}

// The visit taken by the starter lasts through the staging, so the handle
// and the flag it guards stay while the update owns the flag; the wait for
// the game holds neither.
Task<Status> bring_in(const App& app, TaskRuntime& runtime, std::shared_ptr<AppLifetime> life,
                      std::optional<AppLifetime::Visit> visit, std::optional<InstallingHold> hold, PendingUpdate update,
                      TaskClock& clock) {
  if (!visit) co_return Status{};
  auto staging = [&]() -> Status {
    Status staged = guarded([&] { return stage_all(app, hold, update); });
    hold.reset();
    visit.reset();
    return staged;
  };
  if (Status staged = co_await runtime.blocking(staging); !staged) co_return staged;

  auto game_runs = [] { return is_game_running(); };
  while (co_await runtime.blocking(game_runs)) co_await clock.sleep(kGamePollInterval);

  auto swapping = [&]() -> Status {
    std::optional<AppLifetime::Visit> inside = life->enter();
    if (!inside) return {};
    return guarded([&] { return swap_all(app, update); });
  };
  co_return co_await runtime.blocking(swapping);
}

Task<void> report_failure(const App& app, std::shared_ptr<AppLifetime> life, Task<Status> update) {
  const Status done = co_await std::move(update);
  if (done) co_return;
  std::optional<AppLifetime::Visit> visit = life->enter();
  if (visit) report_bg_error(app, done.error());
}

}  // namespace

Task<Status> background_update(const App& app, InstallingHold hold, PendingUpdate update, TaskClock& clock) {
  std::shared_ptr<AppLifetime> life = app.lifetime();
  std::optional<AppLifetime::Visit> visit = life->enter();
  return bring_in(app, app.runtime(), std::move(life), std::move(visit), std::move(hold), std::move(update), clock);
}

Task<void> run_background_update(const App& app, InstallingHold hold, PendingUpdate update, TaskClock& clock) {
  Task<Status> running = background_update(app, std::move(hold), std::move(update), clock);
  return report_failure(app, app.lifetime(), std::move(running));
}

void show_notification(const App& app, std::string_view text) { (void)app.host().notify(kProductName, text); }

void settle_ready_state(const App& app, const fs::path& game) {
  if (app.state().bg.copy().state != "ready") return;
  for (const Component& component : component_list(app.state())) {
    if (is_staged_copy_ready(game, component)) return;
  }
  set_bg_state(app, [](BackgroundUpdate& bg) {
    if (bg.state == "ready") bg.state = "idle";
  });
}

}  // namespace zv
