// Applying the components: one run that carries out the pending action of
// every component, in the order of the component list, under the
// `installing` flag, and then re-applies the game configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "release/component_state.h"
#include "release/manifest.h"
#include "shell/settings.h"

namespace zv {

class App;
struct AppState;

struct ApplyStep {
  const Component& component;  // of the list the plan was made of, which outlives the step
  ComponentAction action;
  // The plan's state query found the live copy intact: every file its stamp
  // records is in place, of its size and digest.
  bool live_intact = false;
};

struct ApplyResult {
  std::vector<ComponentState> components;
  std::vector<std::string> warnings;
};

json::Document apply_result_to_json(const ApplyResult& result);

// The component's pending action as a step, or none when it has none.
std::optional<ApplyStep> plan_step(const std::filesystem::path& game, const PersistedSettings& settings,
                                   const std::optional<std::string>& manifest_channel, const Component& component);

// Whether the action needs the release's files.
bool is_fetching(ComponentAction action);

// The bytes the component still has to fetch: what neither the copy in
// `reuse` (empty for none) nor an earlier staging run already holds.
// `reuse_intact`: that copy was just found intact, so its stamp alone tells
// which files are there.
std::uint64_t bytes_to_fetch(const std::filesystem::path& game, const Component& component,
                             const std::filesystem::path& reuse, bool reuse_intact = false);

// Whether `free` bytes leave room for `need` and a tenth more.
Status check_free_space(std::uint64_t need, std::uint64_t free);

// The body of the command `apply_components`.
Result<ApplyResult> apply_components(const App& app, AppState& state);

}  // namespace zv
