// Keeping the launch option in the store's client, with the outcome held for
// the relay status: the guard's periodic pass and the player's fix.
#pragma once

#include <string_view>

#include "game/client_restart.h"
#include "shell/clock.h"
#include "shell/state_records.h"

namespace zv {

class App;

// One pass of the periodic fix: with voting on, the game not running and a
// client store, writes the option where the client is closed and holds the
// outcome for the relay status. With `notify`, a running client that keeps
// the option out is told to the page (`launch-flag-needed`).
void auto_fix_launch_flag(const App& app, bool notify);

// The player's fix: restart_client_and_apply, its outcome then held for the
// relay status.
LaunchFlagOutcome fix_launch_flag(const App& app, std::string_view store, std::string_view game_dir,
                                  InstallClock& clock = steady_install_clock(), ClientWait wait = {});

}  // namespace zv
