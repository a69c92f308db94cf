// The periodic release check: every three hours the manifest of the current
// channel is loaded again and shown to the page; with automatic updates on,
// a pending update is brought in by the background update.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "install/pending_update.h"
#include "install/update_in_background.h"
#include "release/manifest.h"
#include "shell/app_state.h"
#include "shell/task_clock.h"
#include "shell/task_runtime.h"

namespace zv {

class App;

// Brings a pending update in. It owns the `installing` flag it is handed and
// answers the text of its failure.
using BackgroundUpdater = std::function<Task<Status>(const App& app, InstallingHold hold, PendingUpdate update)>;

struct ReleaseCheck {
  std::chrono::seconds first_wait{90};
  // Counted from the end of a pass, an update it ran included.
  std::chrono::seconds period{10'800};
  TaskClock* clock = &steady_task_clock();
  // The background update; none: pending updates wait and the flag stays free.
  BackgroundUpdater update = [](const App& app, InstallingHold hold, PendingUpdate pending) {
    return background_update(app, std::move(hold), std::move(pending));
  };
};

// The update a pass hands on, with the flag taken for it.
struct StartedUpdate {
  InstallingHold hold;
  PendingUpdate update;
};

// One pass up to the update: with a confirmed game folder, loads the manifest,
// sends `manifest` and settles a `ready` record whose copies were swapped in
// meanwhile; answers the pending update when automatic updates are
// on, the launcher is recent enough, `can_update`, and the flag was free. A
// failed load is reported through `bg-update` only with automatic updates on.
// Blocks on the network.
std::optional<StartedUpdate> check_release(const App& app, bool can_update);

// The task's body: the first pass after `first_wait`, then one pass every
// `period` after the last one ended. It ends only with the handle.
Task<void> manifest_check_loop(const App& app, ReleaseCheck check = {});

// Starts the release check on the task runtime and forgets it.
void spawn_manifest_check_task(const App& app, ReleaseCheck check = {});

}  // namespace zv
