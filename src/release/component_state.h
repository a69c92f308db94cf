// What is installed of each component, by whom, whether it was changed from
// outside, and the one action an apply would take.
#pragma once

#include <compare>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "release/manifest.h"
#include "shell/settings.h"

namespace zv {

struct Stamp;

enum class InstallState { ours, manual, off, off_manual, none };
enum class ComponentAction { install, update, replace, enable, enable_update, disable, restore, to_beta, from_beta };

std::string_view to_string(InstallState state);
std::string_view to_string(ComponentAction action);

struct ComponentState {
  std::string id;
  std::string name;
  std::string dir;
  std::optional<std::string> latest;  // the release on offer
  std::uint64_t size = 0;
  bool wish = true;
  InstallState state = InstallState::none;
  std::optional<std::string> version;
  std::optional<ComponentAction> action;
  std::optional<std::string> origin;  // "vortex" or "zip", for a live copy without stamp
  bool workshop = false;
  std::vector<std::string> workshop_items;
  bool tampered = false;
  bool rebuilt = false;
  std::vector<std::string> needs_ack;  // "vortex", "workshop"
  std::optional<std::string> channel;
  std::optional<std::string> build;

  bool operator==(const ComponentState&) const = default;
};

// Everything but the Workshop's copies, which the game's query adds through
// offer_workshop_copies. Puts an interrupted swap right first, unless
// `recover` is false: a query while an installation holds its flag must not
// undo a swap it is making. `proved_intact`: the live copy's files were all
// proved a moment ago, so the tamper test is skipped.
ComponentState detect_component_state(const std::filesystem::path& game, const Component& component,
                                      const PersistedSettings& settings,
                                      const std::optional<std::string>& manifest_channel, bool recover = true,
                                      bool proved_intact = false);
// Offers the Workshop items holding a copy of the component, less those the
// player dismissed; a pending action then waits for the player's word on them.
void offer_workshop_copies(ComponentState& state, std::vector<std::string> copies, const PersistedSettings& settings);

// The stored switch of a component; nothing when the id is absent.
std::optional<bool> component_wish(const std::map<std::string, bool>& components, std::string_view id);
bool is_acknowledged(const std::map<std::string, std::vector<std::string>>& acks, std::string_view id,
                     std::string_view kind);

// Dotted numbers, a leading "v" ignored, missing parts counting 0: 1.10 > 1.9.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The copy is another build of the release on offer (same version).
bool is_rebuilt(const Stamp& stamp, const Component& component);
// A recorded file of the live copy is missing, has another size, or (under
// 1 MiB) another digest.
bool is_tampered(const std::filesystem::path& live, const Stamp& stamp, const Component& component, bool has_latest);
bool is_vortex_managed(const std::filesystem::path& game, std::string_view dir);
// Forgets the digests and verdicts kept between queries, so the next query
// reads everything again (for benchmarks of a first query).
void forget_file_checks();

json::Document component_state_to_json(const ComponentState& state);
json::Document serialize_component_states(const std::vector<ComponentState>& states);
// Writes the member `components` of an object being built.
void serialize_components_field(json::Document& object, const std::vector<ComponentState>& states);
void serialize_string_list_field(json::Document& object, std::string_view key, const std::vector<std::string>& list);

}  // namespace zv
