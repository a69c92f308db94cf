/*
 * Binds three command names of the page to the game and store functions that do the work, turning
 * each result or error into the command's answer.
 */
#include "game/game_commands.h"

#include "game/config_probe.h"
#include "game/shortcut.h"
#include "game/workshop_commands.h"
#include "release/catalogue.h"
#include "shell/dispatcher.h"

namespace zv {

void register_game_commands(CommandRegistry& bodies) {
  bodies.add("key_conflicts", [](CommandContext& call) -> Answer {
    return json::array_of(key_conflicts(call.args.string("key")),
                          [](const std::string& action) { return json::Document(action); });
  });
  // A task command: the repair runs on the blocking pool.
  bodies.add("fix_shortcuts", [](CommandContext& call) -> Answer {
    // The folder comes from a snapshot of the settings; if it fails the check, the command answers
    // with that error and no shortcut is repaired.
    Result<fs::path> game_dir = check_game_dir(settings_snapshot(call.app.state()));
    if (!game_dir) return fail(game_dir.error());
    Result<std::string> fixed = fix_desktop_shortcuts(*game_dir);
    if (!fixed) return fail(fixed.error());
    return json::Document(*fixed);
  });
  bodies.add("workshop_unsubscribe", [](CommandContext& call) -> Answer { return workshop_unsubscribe(call.s()); });
}

}  // namespace zv
