#include "relay/relay_commands.h"

#include "relay/relay_status.h"
#include "shell/dispatcher.h"

namespace zv {

void register_relay_commands(CommandRegistry& bodies) {
  bodies.add("get_relay",
             [](CommandContext& call) -> Answer { return serialize_relay_status(build_relay_status(call.s())); });
}

}  // namespace zv
