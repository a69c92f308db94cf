// The page's command that unsubscribes the player from the mod's Steam
// Workshop copies.
#pragma once

#include <string>
#include <vector>

#include "game/workshop.h"
#include "json/writer.h"
#include "release/component_state.h"

namespace zv {

class CommandRegistry;

struct WorkshopUnsubscribeResult {
  UnsubscribeHelperResult run;  // empty when no child run took place
  std::vector<ComponentState> components;
};

// {"done", "error", "components"} in this order.
json::Document serialize_workshop_unsubscribe_result(const WorkshopUnsubscribeResult& result);

// Registers `workshop_unsubscribe`.
void register_workshop_commands(CommandRegistry& bodies);

}  // namespace zv
