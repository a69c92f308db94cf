// The settings the page edits as one record, and the command that saves them:
// the record's reader and writer, the effects a change has beyond the file
// (the start-with-session entry, the vote queue, the game's configuration) and
// the command `save_settings`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/writer.h"
#include "shell/settings.h"

namespace zv {

class App;
struct AppState;
class CommandRegistry;

struct Settings {
  std::optional<std::string> game_dir;  // shown to the page, never saved from it
  std::string key_like;
  std::string key_dislike;
  bool hints = false;
  bool pad = true;
  bool voting = false;
  bool autostart = false;
  bool tray = false;
  bool stats = false;
  bool auto_update = false;
  bool operator==(const Settings&) const = default;
};

// The ten settings of the record.
Settings settings_view(const PersistedSettings& settings);
// The page's record; throws json::Error on a wrong type (before any missing
// field) or the first missing required field.
Settings read_settings_record(json::Reader& in);
// The ten members in order.
json::Document settings_record_to_json(const Settings& settings);

struct SaveResult {
  Settings settings;
  std::vector<std::string> warnings;
};
json::Document save_result_to_json(const SaveResult& result);

// What a save reaches beyond config.json, judged from the settings before and
// after it.
struct SettingsEffects {
  std::optional<bool> autostart;  // the entry to apply, when the setting changed
  bool clear_votes = false;       // voting was switched off
  bool configure_game = false;    // a setting the game's configuration holds changed
  bool operator==(const SettingsEffects&) const = default;
};
SettingsEffects settings_effects(const PersistedSettings& before, const PersistedSettings& after);

// Makes the start-with-session entry follow the setting: enabled when on;
// when off, disabled only if the system reports it enabled. Failures are
// dropped: the setting keeps the wanted value.
void apply_autostart(const App& app, bool on);

// The command's body: checks the vote keys, saves the nine settings and runs
// their effects. A save that cannot be written answers its error and leaves
// the settings in memory as they were.
Result<SaveResult> save_settings(const App& app, AppState& state, const Settings& wanted);

// Registers `save_settings`.
void register_settings_commands(CommandRegistry& commands);

}  // namespace zv
