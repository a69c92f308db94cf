// The shell's own commands the page calls on the main thread: the state view,
// the game folder, the component switches and acknowledgements, the game's
// configuration and the two address openers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/detection.h"
#include "install/background_update.h"
#include "json/writer.h"
#include "launcher/settings_commands.h"
#include "relay/relay_status.h"
#include "release/component_state.h"
#include "shell/user.h"

namespace zv {

class App;
struct AppState;
class CommandRegistry;

// The answer of `get_state`.
struct StateView {
  std::string version;
  Settings settings;
  GameLocation game;
  bool game_confirmed = false;
  std::vector<GameLocation> game_options;
  std::vector<ComponentState> components;
  std::optional<User> user;
  RelayStatus relay;
  BackgroundUpdate bg;
  std::string channel;
};
json::Document state_view_to_json(const StateView& view);

// The judged installations offered as choices, in detection order: the first
// of each folder (exact text), those holding no game dropped.
std::vector<GameLocation> game_options(const std::vector<GameLocation>& judged);

// A path of the site: one leading "/" (not two), then only ASCII letters,
// digits and "/-_.?=&".
bool is_site_path(std::string_view path);
// A Steam Workshop item id: 1 to 20 ASCII digits.
bool is_workshop_id(std::string_view id);

StateView get_state(AppState& state);
// Judges the player's folder; a folder holding the game becomes the confirmed one.
GameLocation set_game_dir(AppState& state, const std::string& path);

// Registers the commands above, and find_game, components, set_component,
// acknowledge, configure_game, open_site and open_workshop.
void register_shell_commands(CommandRegistry& commands);

}  // namespace zv
