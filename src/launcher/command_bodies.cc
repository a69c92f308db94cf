#include "game/game_commands.h"
#include "install/install_commands.h"
#include "launcher/settings_commands.h"
#include "launcher/shell_commands.h"
#include "relay/relay_commands.h"
#include "shell/dispatcher.h"

namespace zv {

// Each module that builds commands declares `void register_<module>_commands(
// CommandRegistry&)`, which adds its bodies, and its call stands here.
const CommandRegistry& command_bodies() {
  static const CommandRegistry registry = [] {
    CommandRegistry bodies;
    register_shell_commands(bodies);
    register_settings_commands(bodies);
    register_relay_commands(bodies);
    register_install_commands(bodies);
    register_game_commands(bodies);
    return bodies;
  }();
  return registry;
}

}  // namespace zv
