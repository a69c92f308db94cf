// The channel switch: joining the beta only records the choice once the
// beta manifest is accepted; leaving it undoes an installed beta copy of the
// voice component at once and brings its newest backup back.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "release/component_state.h"

namespace zv {

struct AppState;
class CommandRegistry;

struct ChannelResult {
  std::string channel;
  std::vector<ComponentState> components;
};

ChannelResult channel_result(AppState& state);
json::Document channel_result_to_json(const ChannelResult& result);

// The body of the command `set_channel`.
Result<ChannelResult> set_channel(AppState& state, bool beta);

}  // namespace zv
