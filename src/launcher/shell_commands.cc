#include "launcher/shell_commands.h"

#include <algorithm>
#include <filesystem>

#include "base/path_text.h"
#include "game/component_states.h"
#include "game/game_config.h"
#include "game/shortcut.h"
#include "platform/files.h"
#include "relay/site_address.h"
#include "release/catalogue.h"
#include "release/manifest_load.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"

namespace zv {
namespace {

constexpr std::string_view kSitePathMarks = "/-_.?=&";
constexpr std::string_view kWorkshopPage = "steam://url/CommunityFilePage/";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

Answer opened(Status status) {
  if (!status) return fail(status.error());
  return json::Document(nullptr);
}

Answer components_answer(AppState& state) { return serialize_component_states(component_states(state)); }

}  // namespace

json::Document state_view_to_json(const StateView& view) {
  json::Document doc = json::Document::object();
  doc["version"] = view.version;
  doc["settings"] = settings_record_to_json(view.settings);
  doc["game"] = game_location_to_json(view.game);
  doc["game_confirmed"] = view.game_confirmed;
  doc["game_options"] = json::array_of(view.game_options, game_location_to_json);
  serialize_components_field(doc, view.components);
  doc["user"] = view.user ? serialize_user(*view.user) : json::Document(nullptr);
  doc["relay"] = serialize_relay_status(view.relay);
  doc["bg"] = bg_update_to_json(view.bg);
  doc["channel"] = view.channel;
  return doc;
}

std::vector<GameLocation> game_options(const std::vector<GameLocation>& judged) {
  std::vector<GameLocation> options;
  // Two stores may name one folder in two spellings (on Windows another
  // letter case or separator): it is compared as the file system names it.
  using Key = std::optional<std::filesystem::path::string_type>;
  std::vector<Key> seen;
  for (const GameLocation& location : judged) {
    const Key key = location.dir ? Key(platform::path_key(text_path(*location.dir)))
                                 : std::nullopt;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (location.status != "missing") options.push_back(location);
  }
  return options;
}

bool is_site_path(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  return std::all_of(path.begin(), path.end(),
                     [](char c) { return is_ascii_alnum(c) || kSitePathMarks.find(c) != std::string_view::npos; });
}

bool is_workshop_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

StateView get_state(AppState& state) {
  const PersistedSettings settings = settings_snapshot(state);
  StateView view;
  view.version = launcher_version();
  view.settings = settings_view(settings);
  view.game = settings.game_dir ? judge_game_dir(text_path(*settings.game_dir), settings.store.value_or("unknown"))
                                : unknown_game_location();
  view.game_confirmed = settings.game_confirmed;
  // Once the folder is confirmed no store record is read.
  if (!settings.game_confirmed) {
    std::vector<GameLocation> judged;
    for (const GameCandidate& candidate : detect_game_installs()) {
      judged.push_back(judge_game_dir(candidate.dir, candidate.store));
    }
    view.game_options = game_options(judged);
  }
  view.components = component_states(state);
  view.user = settings.user;
  view.relay = build_relay_status(state);
  view.bg = state.bg.copy();
  view.channel = settings.channel;
  return view;
}

GameLocation set_game_dir(AppState& state, const std::string& path) {
  const std::filesystem::path folder = text_path(path);
  const std::string store = detect_store(folder);
  GameLocation location = judge_game_dir(folder, store);
  if (location.status == "found") {
    confirm_game_dir(state, path, store);
    ensure_launcher_shortcut(folder);
  }
  return location;
}

void register_shell_commands(CommandRegistry& commands) {
  commands.add("get_state", [](CommandContext& call) -> Answer { return state_view_to_json(get_state(call.s())); });
  commands.add("find_game", [](CommandContext& call) -> Answer {
    GameLocation location = locate_game();
    if (location.status == "found") remember_found_game(call.s(), location.dir, location.store);
    return game_location_to_json(location);
  });
  commands.add("set_game_dir", [](CommandContext& call) -> Answer {
    return game_location_to_json(set_game_dir(call.s(), call.args.string("path")));
  });
  commands.add("components", [](CommandContext& call) -> Answer { return components_answer(call.s()); });
  commands.add("fetch_manifest", [](CommandContext& call) -> Answer {
    Result<HeldManifest> manifest = load_manifest(call.s());
    if (!manifest) return fail(manifest.error());
    const bool too_old = launcher_too_old(**manifest);
    return serialize_manifest_view({std::move(*manifest), too_old, component_states(call.s())});
  });
  commands.add("set_component", [](CommandContext& call) -> Answer {
    change_settings(call.s(),
                    [&](PersistedSettings& s) { s.components[call.args.string("id")] = call.args.boolean("on"); });
    return components_answer(call.s());
  });
  commands.add("acknowledge", [](CommandContext& call) -> Answer {
    const std::string& kind = call.args.string("kind");
    if (kind == "vortex" || kind == "workshop") add_ack(call.s(), call.args.string("id"), kind);
    return components_answer(call.s());
  });
  commands.add("configure_game", [](CommandContext& call) -> Answer {
    GameConfigOutcome outcome = apply_game_config_when_free(call.app, call.s());
    if (!outcome) return fail(outcome.error());
    return json::Document(*outcome);
  });
  // start_pairing is registered by the site account.
  commands.add("open_site", [](CommandContext& call) -> Answer {
    const std::string& path = call.args.string("path");
    if (!is_site_path(path)) return fail("bad path");
    const std::string address = site_base_url(settings_snapshot(call.s()).site_url) + path;
    if (!is_openable_site_address(address)) return fail("bad path");
    return opened(call.app.host().open_address(address));
  });
  commands.add("open_workshop", [](CommandContext& call) -> Answer {
    const std::string& id = call.args.string("id");
    if (!is_workshop_id(id)) return fail("bad id");
    return opened(call.app.host().open_address(std::string(kWorkshopPage) + id));
  });
}

}  // namespace zv
