// The body of the page's command that unsubscribes the player from the mod's
// Steam Workshop copies.
#pragma once

#include <string>
#include <vector>

#include "game/workshop.h"
#include "json/writer.h"
#include "release/component_state.h"
#include "shell/command.h"

namespace zv {

struct AppState;

struct WorkshopUnsubscribeResult {
  UnsubscribeHelperResult run;  // empty when no child run took place
  std::vector<ComponentState> components;
};

// {"done", "error", "components"} in this order.
json::Document serialize_workshop_unsubscribe_result(const WorkshopUnsubscribeResult& result);

// `workshop_unsubscribe`: refuses without the game or while it runs, runs the
// unsubscribe mode for the copies not yet off, remembers the ids done and
// acknowledges the components left without copies.
Answer workshop_unsubscribe(AppState& state);

}  // namespace zv
