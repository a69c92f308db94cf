// The page's commands of the install engine.
#pragma once

namespace zv {

class CommandRegistry;

// Registers `apply_components`, `verify_mod`, `play` and `set_channel`.
void register_install_commands(CommandRegistry& commands);

}  // namespace zv
