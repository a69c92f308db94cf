/*
 * Repeats a release check for as long as the app lives: the loop sleeps, runs one pass on the
 * blocking pool, awaits the update that pass handed back, and sleeps again. The pass shows the
 * manifest to the page before it decides on an update, and takes the `installing` flag last. From
 * there the flag travels inside `StartedUpdate` into the updater. A refused `Visit` at the start
 * of a pass ends the loop.
 */
#include "install/release_check.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "game/component_states.h"
#include "install/background_update.h"
#include "install/pending_update.h"
#include "install/update_in_background.h"
#include "release/catalogue.h"
#include "release/manifest_load.h"
#include "shell/app.h"

namespace zv {
namespace {

void announce(const App& app, const HeldManifest& manifest, bool too_old) {
  const ManifestView view{manifest, too_old, component_states(app.state())};
  (void)emit_event(app, "manifest", serialize_manifest_view(view));
}

// The first part of a pass on the blocking pool while the handle lives;
// `ended` once it has.
struct PassStart {
  bool ended = false;
  std::optional<StartedUpdate> update;
};

// The job keeps its own share of `life` but only a reference to the app, so it enters a visit
// before it touches the app and holds it for the whole pass. An exception is logged and answered
// with `ended` false, so the loop goes on to its next period.
Task<PassStart> start_pass(const App& app, const std::shared_ptr<AppLifetime>& life, bool can_update) {
  auto job = [&app, life, can_update]() -> PassStart {
    std::optional<AppLifetime::Visit> visit = life->enter();
    if (!visit) return {true, std::nullopt};
    try {
      return {false, check_release(app, can_update)};
    } catch (const std::exception& e) {
      log_line(std::string("release check failed: ") + e.what());
      return {};
    }
  };
  return app.runtime().blocking(job);
}

// Runs the update to its end and reports its failure. Its frame, and with it
// the `installing` flag the update owns, is gone once this returns.
Task<void> bring_in(const App& app, const std::shared_ptr<AppLifetime>& life, const BackgroundUpdater& update,
                    StartedUpdate& started) {
  Task<Status> running = update(app, std::move(started.hold), std::move(started.update));
  const Status done = co_await std::move(running);
  if (done) co_return;
  // Entered only after the update has ended, so no visit is held here while it runs. If the app
  // has gone meanwhile, the failure is dropped.
  std::optional<AppLifetime::Visit> visit = life->enter();
  if (visit) report_bg_error(app, done.error());
}

// The handle is used only inside a visit, where it is known to live.
Task<void> check_rounds(const App& app, std::shared_ptr<AppLifetime> life, ReleaseCheck check) {
  co_await check.clock->sleep(check.first_wait);
  for (;;) {
    // An empty `update` function turns into false here; the pass then starts nothing, and
    // `bring_in` never calls an empty function.
    PassStart pass = co_await start_pass(app, life, static_cast<bool>(check.update));
    if (pass.ended) co_return;
    if (pass.update) co_await bring_in(app, life, check.update, *pass.update);
    co_await check.clock->sleep(check.period);
  }
}

}  // namespace

std::optional<StartedUpdate> check_release(const App& app, bool can_update) {
  AppState& state = app.state();
  const PersistedSettings settings = settings_snapshot(state);
  if (!settings.game_confirmed) return std::nullopt;
  Result<std::filesystem::path> game = check_game_dir(settings);
  if (!game) return std::nullopt;
  Result<HeldManifest> manifest = load_manifest(state);
  if (!manifest) {
    if (settings.auto_update) report_bg_error(app, manifest.error());
    return std::nullopt;
  }
  const bool too_old = launcher_too_old(**manifest);
  announce(app, *manifest, too_old);
  settle_ready_state(app, *game);
  // The manifest has been sent by now, so the page learns of the release even when no update may
  // start.
  if (!settings.auto_update || too_old || !can_update) return std::nullopt;
  std::vector<Component> pending = components_needing_update(state, *game, settings);
  if (pending.empty()) return std::nullopt;
  // Taken only once there is something to install, so a pass with nothing pending leaves the flag
  // alone. If another holder has it, the update waits for a later pass.
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return std::nullopt;
  // Has to come before `pending` is moved into the result.
  std::string version = headline_version(pending);
  return StartedUpdate{std::move(*hold), {std::move(*game), std::move(pending), std::move(version)}};
}

// Not a coroutine itself, so the lifetime is fetched during the call and not when the task first
// runs.
Task<void> manifest_check_loop(const App& app, ReleaseCheck check) {
  return check_rounds(app, app.lifetime(), std::move(check));
}

void spawn_manifest_check_task(const App& app, ReleaseCheck check) {
  app.runtime().spawn(manifest_check_loop(app, std::move(check)));
}

}  // namespace zv
