// The page's commands of the game and store integration.
#pragma once

namespace zv {

class CommandRegistry;

void register_game_commands(CommandRegistry& bodies);

}  // namespace zv
