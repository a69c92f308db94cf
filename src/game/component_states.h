// What the game folder holds of each component the launcher offers, the
// Workshop's copies included: the query behind the page's component cards.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "release/component_state.h"

namespace zv {

struct AppState;

// detect_component_state with the Workshop's copies offered.
ComponentState game_component_state(const std::filesystem::path& game, const Component& component,
                                    const PersistedSettings& settings,
                                    const std::optional<std::string>& manifest_channel, bool recover = true,
                                    bool proved_intact = false);

// One state per offered component; empty without a usable game folder. The
// live copies of the components in `proved` are taken as intact without a
// look: their installation has just proved every file.
std::vector<ComponentState> component_states(AppState& state, const std::set<std::string>& proved = {});

}  // namespace zv
