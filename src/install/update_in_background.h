// Bringing a pending update in while the player may be playing: every new
// copy is staged beside its live one, the copies are swapped in once the game
// has exited, and desktop notifications tell when the download begins and
// when the update is done. Its progress is the `bg` record of AppState.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "install/pending_update.h"
#include "shell/app_state.h"
#include "shell/task_clock.h"
#include "shell/task_runtime.h"

namespace zv {

class App;

// How often the finished staging asks whether the game has exited.
inline constexpr std::chrono::seconds kGamePollInterval{20};

// Stages, waits for the game, swaps. The starter hands over the `installing`
// flag; it is given back once the staging ends, free while the game runs and
// taken again only for the swap. When another operation holds it at that
// moment, the update ends quietly with its copies staged. Answers the text of
// the first failure, which the starter reports.
Task<Status> background_update(const App& app, InstallingHold hold, PendingUpdate update,
                               TaskClock& clock = steady_task_clock());

// The background update as a task of its own (the game launch spawns it):
// its failure becomes `bg-update` with state `error`.
Task<void> run_background_update(const App& app, InstallingHold hold, PendingUpdate update,
                                 TaskClock& clock = steady_task_clock());

// A desktop notification titled with the product's name; a failure is ignored.
void show_notification(const App& app, std::string_view text);

// A record left at `ready` whose staged copies are no longer there (a game
// start, an apply or the release check swapped them in meanwhile) goes back
// to `idle`, so the page does not offer an update that has happened.
void settle_ready_state(const App& app, const std::filesystem::path& game);

}  // namespace zv
