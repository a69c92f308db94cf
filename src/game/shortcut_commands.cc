#include "game/shortcut_commands.h"

#include "game/shortcut.h"
#include "release/catalogue.h"
#include "shell/app.h"
#include "shell/dispatcher.h"

namespace zv {

void register_shortcut_commands(CommandRegistry& bodies) {
  // A task command: the body already runs on the pool for blocking work.
  bodies.add("fix_shortcuts", [](CommandContext& call) -> Answer {
    Result<fs::path> game_dir = check_game_dir(settings_snapshot(call.app.state()));
    if (!game_dir) return fail(game_dir.error());
    Result<std::string> fixed = fix_desktop_shortcuts(*game_dir);
    if (!fixed) return fail(fixed.error());
    return json::Document(*fixed);
  });
}

}  // namespace zv
