/*
 * Sets the game's launch option in the store client and records the outcome in the app. The
 * automatic way leaves a running client alone and can tell the page; the other restarts the client
 * first and also returns the outcome.
 */
#include "relay/launch_flag_fix.h"

#include <optional>
#include <string>
#include <utility>

#include "game/launch_flag.h"
#include "game/processes.h"
#include "relay/relay_status.h"
#include "shell/app.h"

namespace zv {

void auto_fix_launch_flag(const App& app, bool notify) {
  const PersistedSettings settings = settings_snapshot(app.state());
  const std::string store = settings.store.value_or("");
  if (!settings.voting || is_game_running()) return;
  const std::optional<StoreClient> client = store_client(store);
  // Like the return above, this leaves the outcome held so far as it was.
  if (!client) return;
  LaunchFlagOutcome outcome = apply_launch_flag(store, settings.game_dir.value_or(""));
  if (notify && outcome.kind() == LaunchFlagOutcome::Kind::client_running) {
    (void)emit_event(app, kLaunchFlagNeededEvent,
                     serialize_launch_flag_needed({std::string(client->display_name), store}));
  }
  // Moved only here, after its kind was read for the event.
  set_launch_flag_outcome(app, store, std::move(outcome));
}

LaunchFlagOutcome fix_launch_flag(const App& app, std::string_view store, std::string_view game_dir,
                                  InstallClock& clock, ClientWait wait) {
  LaunchFlagOutcome outcome = restart_client_and_apply(store, game_dir, clock, wait);
  set_launch_flag_outcome(app, std::string(store), outcome);
  return outcome;
}

}  // namespace zv
