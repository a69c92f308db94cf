// The page's command that repairs the game's desktop shortcuts.
#pragma once

namespace zv {

class CommandRegistry;

// Registers `fix_shortcuts`.
void register_shortcut_commands(CommandRegistry& bodies);

}  // namespace zv
