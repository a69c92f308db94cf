// The channel switch: joining the beta only records the choice once the
// beta manifest is accepted; leaving it undoes an installed beta copy of the
// voice component at once and brings its newest backup back.
#pragma once

#include <filesystem>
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

// `mods_off/modZornivel.restore`: stands while a leave of the beta is between
// removing the beta copy and bringing the backup back. It lives beside the
// copies it concerns, so it goes with the game folder, in the folder of the
// launcher's own copies, which no mod manager or the game looks at.
std::filesystem::path restore_marker(const std::filesystem::path& game);

// The body of the command `set_channel`.
Result<ChannelResult> set_channel(AppState& state, bool beta);

}  // namespace zv
