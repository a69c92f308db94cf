#include "game/game_commands.h"

#include "game/client_restart.h"
#include "game/config_probe.h"
#include "shell/dispatcher.h"

namespace zv {

void register_game_commands(CommandRegistry& bodies) {
  bodies.add("key_conflicts", [](CommandContext& call) -> Answer {
    return json::array_of(key_conflicts(call.args.string("key")),
                          [](const std::string& action) { return json::Document(action); });
  });
  // A task command: it runs on the blocking pool and may wait for the client.
  bodies.add("fix_launch_flag", [](CommandContext& call) -> Answer {
    const PersistedSettings settings = settings_snapshot(call.app.state());
    const std::string store = settings.store.value_or("");
    const LaunchFlagOutcome outcome = restart_client_and_apply(call.app, store, settings.game_dir.value_or(""));
    return json::Document(fix_launch_flag_answer(store, outcome));
  });
}

}  // namespace zv
