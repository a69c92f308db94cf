// The background guard of the game's configuration: it keeps the launch option
// in the store client and, every minute, puts the vote bindings and the
// script-log flush back when the game has dropped them.
#pragma once

#include <chrono>

#include "shell/task_runtime.h"

namespace zv {

class App;
struct AppState;

struct GuardTiming {
  // After the first launch-option check, before the first configuration check.
  std::chrono::milliseconds first_pause{std::chrono::seconds(20)};
  // After each round; the rounds drift by the time their checks take.
  std::chrono::milliseconds period{std::chrono::seconds(60)};
};

// Applies the game configuration again when voting is on, the folder is
// confirmed and holds the mod's script configuration, the game does not run,
// no installation runs, and the probe finds the bindings or the flush line
// missing (unknown does not count). Answers whether it applied; the
// configuration's warnings and errors are dropped.
bool guard_game_config(AppState& state);

// The launch-option check (telling the page of a running client only the
// first time), a pause, then rounds of the configuration check and the
// launch-option check. A failing step is logged and the next one runs; the
// loop ends only with the handle.
Task<void> config_guard_loop(const App& app, GuardTiming timing = {});

// Starts the guard on the task runtime and forgets it.
void spawn_config_guard_task(const App& app, GuardTiming timing = {});

}  // namespace zv
