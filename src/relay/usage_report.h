// The anonymous daily usage report, sent while the player allows it (the
// `stats` setting): the install id, the versions, the store and whether
// voting is set up in the game. It carries no token and no user data.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/task_runtime.h"

namespace zv {

class App;
struct PersistedSettings;

// What the game's settings files tell of voting; unknown when unreadable.
struct GameConfigProbe {
  std::optional<bool> keys_bound;    // the vote keys are bound to the mod's actions
  std::optional<bool> script_flush;  // the script log is flushed at once
};

// The probe of the game configuration (without the gamepad check); unset,
// both findings are unknown. Set once at start-up and by tests.
struct UsageReportInputs {
  std::function<GameConfigProbe(const PersistedSettings&)> probe_game_config{};
};
void set_usage_report_inputs(UsageReportInputs inputs);

// The body of POST /api/launcher/ping.
struct LauncherPing {
  std::string install_id;
  std::optional<bool> keys_bound;
  std::optional<std::string> launch_flag;
  std::string launcher;
  bool log_found = false;
  std::optional<bool> script_flush;
  std::string store;
  std::optional<std::string> video;
  std::optional<std::string> voice;
  bool voting = false;
};

// Compact, the members in byte order of their names.
std::string launcher_ping_body(const LauncherPing& ping);

// The version in the stamp of the component's live copy (mods/<dir>) in the
// settings' game folder; nothing without a valid folder or stamp.
std::optional<std::string> installed_component_version(const PersistedSettings& settings, std::string_view dir);

// The report of the running launcher, its install id made and saved first
// when none is held.
LauncherPing build_launcher_ping(const App& app);
// One cycle: nothing while `stats` is off; else the report is sent and the
// answer dropped.
void send_usage_report(const App& app);
// After the first delay, a cycle; then every period after the cycle's end.
Task<void> ping_loop(const App& app);
void spawn_ping_task(const App& app);

}  // namespace zv
