// What the page shows about voting: the script log, the queue, the sign-in,
// the vote totals, the launch option and the desktop shortcuts. Built afresh
// whenever it is asked for or one of its inputs changed, and sent as `relay`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "game/launch_flag.h"
#include "game/shortcut.h"
#include "json/writer.h"
#include "shell/state_records.h"
#include "shell/vote_queue.h"

namespace zv {

class App;
struct AppState;
struct PersistedSettings;

// What the status asks of the game and store integration. Each answers
// nothing when it cannot tell; unset, each is unknown. Set once at start-up,
// before any thread reads them (and by tests).
struct RelayStatusInputs {
  // A read-only look into the store client's configuration of the game, with
  // no lock held: present, client_running or no_client; nothing when the
  // option is missing while the client is closed, or the look failed.
  std::function<std::optional<LaunchFlagOutcome>(const PersistedSettings&)> look_up_launch_flag{};
  std::function<std::optional<DesktopShortcutScan>()> scan_desktop_shortcuts{};
};
void set_relay_status_inputs(RelayStatusInputs inputs);

// The text of the status's `launch_flag`: nothing unless the store is steam,
// gog or epic; else the name of the outcome held for that store, or the look's
// outcome, which is then held (unless another was stored meanwhile, whose name
// is answered). A held `client_running` is looked at again once the client no
// longer runs; a look that finds nothing then lets it go.
std::optional<std::string> launch_flag_status(AppState& state);

// Recomputes the status, stores it in `relay` and answers a copy. Takes the
// settings and launch-flag locks one at a time first, then `queue` and `relay`.
RelayStatus build_relay_status(AppState& state);
// The nine keys in order, absent values as null.
json::Document serialize_relay_status(const RelayStatus& status);
Status emit_relay_status(const App& app, const RelayStatus& status);
// build_relay_status, then emit_relay_status; failures are dropped. Called by
// every part that changed an input of the status. Never call it while holding
// the queue or relay lock.
void refresh_relay_status(const App& app);

// Holds a new launch-option outcome of the store's client and refreshes the
// status; one equal to the held one changes nothing and sends nothing.
void set_launch_flag_outcome(const App& app, std::string store, LaunchFlagOutcome outcome);

}  // namespace zv
