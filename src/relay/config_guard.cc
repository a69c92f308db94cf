#include "relay/config_guard.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "game/config_probe.h"
#include "game/game_config.h"
#include "relay/launch_flag_fix.h"
#include "release/catalogue.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

bool has_script_config(const PersistedSettings& settings) {
  Result<fs::path> game = check_game_dir(settings);
  if (!game) return false;
  std::error_code ec;
  return fs::is_regular_file(join_relative(mod_folder(*game, kVoiceModDir), kScriptConfigPath), ec);
}

// Runs a step on the blocking pool while the handle lives; the awaited answer
// is false once the handle has ended. A failing step is logged, and the guard
// goes on. The job owns the lifetime, so it is passed by name (task_runtime.h).
template <class Step>
Task<bool> guard_step(TaskRuntime& runtime, const std::shared_ptr<AppLifetime>& life, const char* name, Step step) {
  auto job = [life, name, step]() -> bool {
    std::optional<AppLifetime::Visit> visit = life->enter();
    if (!visit) return false;
    try {
      step();
    } catch (const std::exception& e) {
      log_line(std::string("configuration guard: ") + name + " failed: " + e.what());
    } catch (...) {
      log_line(std::string("configuration guard: ") + name + " failed");
    }
    return true;
  };
  return runtime.blocking(job);
}

Task<bool> check_launch_flag(const App& app, TaskRuntime& runtime, const std::shared_ptr<AppLifetime>& life,
                             bool notify) {
  return guard_step(runtime, life, "launch-option check", [&app, notify] { auto_fix_launch_flag(app, notify); });
}

// The handle is used only inside a step, where it is known to live.
Task<void> guard_rounds(const App& app, std::shared_ptr<AppLifetime> life, TaskRuntime& runtime, GuardTiming timing) {
  if (!co_await check_launch_flag(app, runtime, life, true)) co_return;
  co_await runtime.sleep(timing.first_pause);
  for (;;) {
    if (!co_await guard_step(runtime, life, "configuration check", [&app] { guard_game_config(app.state()); })) {
      co_return;
    }
    if (!co_await check_launch_flag(app, runtime, life, false)) co_return;
    co_await runtime.sleep(timing.period);
  }
}

}  // namespace

bool guard_game_config(AppState& state) {
  const PersistedSettings settings = settings_snapshot(state);
  if (!settings.game_confirmed || !settings.voting || !has_script_config(settings)) return false;
  if (is_game_running()) return false;
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return false;
  const ProbeResult probe = probe_game_config(settings.pad);
  if (probe.keys_bound != false && probe.script_flush != false) return false;
  (void)apply_game_config(state);
  return true;
}

Task<void> config_guard_loop(const App& app, GuardTiming timing) {
  const std::shared_ptr<AppLifetime> life = app.lifetime();
  return guard_rounds(app, life, app.runtime(), timing);
}

void spawn_config_guard_task(const App& app, GuardTiming timing) {
  app.runtime().spawn(config_guard_loop(app, timing));
}

}  // namespace zv
