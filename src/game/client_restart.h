// The player's fix of the launch option: the running store client is closed,
// the option written and the client started again, with one sentence for the
// page.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "game/processes.h"
#include "shell/clock.h"
#include "shell/state_records.h"

namespace zv {

// How long a closing client is waited for, counted from the close request.
struct ClientWait {
  std::chrono::milliseconds poll{500};
  // GOG Galaxy and the Epic Games launcher are then ended with force, once.
  std::chrono::seconds force_after{15};
  std::chrono::seconds give_up_after{30};
};

// Writes the option into the store's client, closing a running client first
// and starting it again afterwards (a failed write too). The client is left
// alone when the option is already there, when the game runs, or when it was
// not running; it is started again only from a program named as the client.
// Blocking: up to the wait and more.
LaunchFlagOutcome restart_client_and_apply(std::string_view store, std::string_view game_dir,
                                           InstallClock& clock = steady_install_clock(), ClientWait wait = {});

// The page's sentence for the outcome.
std::string fix_launch_flag_answer(std::string_view store, const LaunchFlagOutcome& outcome);

}  // namespace zv
