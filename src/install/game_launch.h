// Starting the game the way its store wants it started, with the launcher
// stepping out of the way, and the watcher that steps aside once more when
// the game's window has come up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"
#include "platform/program_starter.h"
#include "shell/clock.h"
#include "shell/settings.h"
#include "shell/task_clock.h"

namespace zv {

class App;

inline constexpr std::string_view kLaunchOption = "-debugscripts";
// A larger pending download goes to the background instead of delaying the start.
inline constexpr std::uint64_t kForegroundUpdateLimit = 209'715'200;

struct GameWatch {
  int checks = 90;
  std::chrono::milliseconds interval{std::chrono::seconds(2)};
  // After the first check that finds the game, before the window steps aside.
  std::chrono::milliseconds settle{std::chrono::seconds(3)};
};

// The answer of `play`: the version updated before the start, or the one the
// background update was started for; at most one of them.
struct PlayResult {
  std::optional<std::string> updated;
  std::optional<std::string> background;
  bool operator==(const PlayResult&) const = default;
};

json::Document play_result_to_json(const PlayResult& result);

// The Steam address that starts the game: with the option added by Steam's
// address when no selected account has it in its launch options (or the
// accounts cannot be read), the plain one otherwise.
std::string steam_launch_address();

// witcher3.exe with the option, in its own folder.
platform::ProgramStart direct_game_start(const std::filesystem::path& game);

// Starts the game of the settings' folder: through Steam for a Steam
// installation, directly otherwise. Answers the player's message when nothing
// could be started.
Status start_game(const App& app, const PersistedSettings& settings);

// Whether an update that still downloads `bytes` is waited for before the
// start rather than left to the background.
bool updates_before_start(std::uint64_t bytes);

// The play flow: with automatic updates on, a pending update of an installed
// component first (waited for when small, else handed to the background
// update, which waits for the game on `game_poll`); then the game starts, the
// window is hidden (tray on) or minimised and a watcher is left on `watch`.
// A failed update is a `toast` and never stops the start; a failed start
// answers its message and changes nothing.
Result<PlayResult> launch_game(const App& app, InstallClock& watch = steady_install_clock(),
                               TaskClock& game_poll = steady_task_clock());

// Up to `checks` looks for the game, `interval` apart; at the first one that
// finds it, waits `settle`, then hides or minimises the window. Ends early
// when asked to stop.
void watch_game_window(const App& app, bool tray, const StopSignal& stop = {},
                       InstallClock& clock = steady_install_clock(), GameWatch watch = {});

}  // namespace zv
