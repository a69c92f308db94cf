/*
 * Carries out the request to unsubscribe from Workshop copies of the components and builds its
 * JSON answer. It works from one settings snapshot: gather the ids still to do, run the helper,
 * store what it finished, then read the component states. The states come last so that they are
 * taken after the settings change.
 */
#include "game/workshop_commands.h"

#include <algorithm>
#include <filesystem>

#include "game/component_states.h"
#include "game/processes.h"
#include "release/catalogue.h"
#include "release/manifest_load.h"
#include "shell/app_state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

bool holds(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The Workshop ids of the offered components not yet unsubscribed, once each.
std::vector<std::string> ids_to_unsubscribe(AppState& state, const fs::path& game_dir,
                                            const PersistedSettings& snapshot) {
  std::vector<std::string> ids;
  for (const Component& component : component_list(state)) {
    for (std::string& id : find_workshop_copies(game_dir, component.id)) {
      // One item can hold copies of several components, so an id may come up again for the next
      // one.
      if (!holds(ids, id) && !holds(snapshot.workshop_off, id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

// Remembers the ids done and acknowledges every component whose copies are
// all done or remembered (or that has none).
void record_unsubscribed(AppState& state, const fs::path& game_dir, const PersistedSettings& snapshot,
                         const std::vector<std::string>& done) {
  std::vector<std::string> finished;
  for (const Component& component : component_list(state)) {
    const std::vector<std::string> copies = find_workshop_copies(game_dir, component.id);
    // The snapshot predates this run, so the new ids must be checked beside the remembered ones.
    // With copies 1 and 2, 1 remembered and 2 just done, the component is finished; if 2 failed,
    // it stays open.
    if (std::all_of(copies.begin(), copies.end(), [&](const std::string& id) {
          return holds(done, id) || holds(snapshot.workshop_off, id);
        })) {
      finished.push_back(component.id);
    }
  }
  // The folder searches are finished before this change begins. Inside it, duplicates are checked
  // against the live settings `s`, because they may have moved on from the snapshot while the
  // helper ran.
  change_settings(state, [&](PersistedSettings& s) {
    for (const std::string& id : done) {
      if (!holds(s.workshop_off, id)) s.workshop_off.push_back(id);
    }
    for (const std::string& component : finished) {
      std::vector<std::string>& kinds = s.acks[component];
      if (!holds(kinds, "workshop")) kinds.push_back("workshop");
    }
  });
}

}  // namespace

Answer workshop_unsubscribe(AppState& state) {
  const PersistedSettings snapshot = settings_snapshot(state);
  Result<fs::path> game_dir = check_game_dir(snapshot);
  if (!game_dir) return fail(game_dir.error());
  if (is_game_running()) return fail("Закрий гру: тоді лаунчер відпише тебе від копії зі Steam Workshop");

  WorkshopUnsubscribeResult result;
  const std::vector<std::string> ids = ids_to_unsubscribe(state, *game_dir, snapshot);
  if (!ids.empty()) {
    result.run = run_unsubscribe_helper(*game_dir, ids);
    // A run can finish some ids and still report an error. The finished ones are stored all the
    // same, so a retry asks only for the rest.
    if (!result.run.done.empty()) record_unsubscribed(state, *game_dir, snapshot, result.run.done);
  }
  result.components = component_states(state);
  return serialize_workshop_unsubscribe_result(result);
}

json::Document serialize_workshop_unsubscribe_result(const WorkshopUnsubscribeResult& result) {
  json::Document doc = json::Document::object();
  doc["done"] = result.run.done;
  doc["error"] = json::or_null(result.run.error);
  doc["components"] = serialize_component_states(result.components);
  return doc;
}

}  // namespace zv
