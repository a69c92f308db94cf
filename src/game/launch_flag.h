// The launch option `-debugscripts` in the client of the game's store: the
// read-only look behind the relay status, the write, and the periodic fix of
// the configuration guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/processes.h"
#include "json/writer.h"
#include "shell/state_records.h"

namespace zv {

// A look that writes nothing: present, client_running (missing while the
// client runs) or no_client; nothing when the option is missing while the
// client is closed, when a file cannot be read, or for a store without a
// client. The client is asked only when the option is missing.
std::optional<LaunchFlagOutcome> look_up_launch_flag(std::string_view store, std::string_view game_dir);

// Checks the option in the store's client and writes it when it is missing and
// the client does not run; `no_client` for a store without a client. One write
// at a time: the guard and the fix command never edit a client's files at once.
LaunchFlagOutcome apply_launch_flag(std::string_view store, std::string_view game_dir);

inline constexpr std::string_view kLaunchFlagNeededEvent = "launch-flag-needed";

// The page is told that the client must be closed for the option: the
// client's display name and the store.
struct LaunchFlagNeeded {
  std::string client;
  std::string store;
};
json::Document serialize_launch_flag_needed(const LaunchFlagNeeded& needed);

}  // namespace zv
