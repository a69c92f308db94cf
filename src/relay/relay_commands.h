// The page's commands of the voting relay and the site account.
#pragma once

namespace zv {

class CommandRegistry;

void register_relay_commands(CommandRegistry& bodies);

}  // namespace zv
