/*
 * Puts together one state for each component in component_list, all against the same game folder.
 * One settings snapshot, one folder check and one channel lookup serve the whole pass. Detection
 * comes first for each component, and the Workshop's copies are then offered into the state it
 * returned.
 */
#include "game/component_states.h"

#include "game/workshop.h"
#include "release/catalogue.h"
#include "shell/app_state.h"

namespace zv {

ComponentState game_component_state(const std::filesystem::path& game, const Component& component,
                                    const PersistedSettings& settings,
                                    const std::optional<std::string>& manifest_channel, bool recover,
                                    bool proved_intact) {
  ComponentState state = detect_component_state(game, component, settings, manifest_channel, recover, proved_intact);
  offer_workshop_copies(state, find_workshop_copies(game, component.id), settings);
  return state;
}

std::vector<ComponentState> component_states(AppState& state, const std::set<std::string>& proved) {
  const PersistedSettings settings = settings_snapshot(state);
  Result<std::filesystem::path> game = check_game_dir(settings);
  if (!game) return {};
  const std::optional<std::string> channel = cached_manifest_channel(state);
  // An installation in progress turns `recover` off; the flag is loaded once, so all components of
  // a pass get the same value.
  const bool recover = !state.installing.load();
  std::vector<ComponentState> states;
  for (const Component& component : component_list(state)) {
    states.push_back(game_component_state(*game, component, settings, channel, recover, proved.contains(component.id)));
  }
  return states;
}

}  // namespace zv
