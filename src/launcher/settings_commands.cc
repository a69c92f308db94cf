#include "launcher/settings_commands.h"

#include <filesystem>

#include "game/game_config.h"
#include "json/record.h"
#include "relay/relay_status.h"
#include "release/catalogue.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/vote_queue.h"

namespace zv {
namespace {

using json::Reader;

constexpr json::RecordSpec<Settings, 10> kSettingsRecord{
    "struct Settings",
    "struct Settings with 10 elements",
    {{
        {"game_dir", false, [](Reader& r, Settings& s) { s.game_dir = json::read_optional_string(r); }},
        {"key_like", true, [](Reader& r, Settings& s) { s.key_like = r.read_string(); }},
        {"key_dislike", true, [](Reader& r, Settings& s) { s.key_dislike = r.read_string(); }},
        {"hints", true, [](Reader& r, Settings& s) { s.hints = r.read_bool(); }},
        {"pad", false, [](Reader& r, Settings& s) { s.pad = r.read_bool(); }},
        {"voting", true, [](Reader& r, Settings& s) { s.voting = r.read_bool(); }},
        {"autostart", true, [](Reader& r, Settings& s) { s.autostart = r.read_bool(); }},
        {"tray", true, [](Reader& r, Settings& s) { s.tray = r.read_bool(); }},
        {"stats", true, [](Reader& r, Settings& s) { s.stats = r.read_bool(); }},
        {"auto_update", true, [](Reader& r, Settings& s) { s.auto_update = r.read_bool(); }},
    }},
};

void take_edited(PersistedSettings& live, const Settings& wanted) {
  live.key_like = wanted.key_like;
  live.key_dislike = wanted.key_dislike;
  live.hints = wanted.hints;
  live.pad = wanted.pad;
  live.voting = wanted.voting;
  live.autostart = wanted.autostart;
  live.tray = wanted.tray;
  live.stats = wanted.stats;
  live.auto_update = wanted.auto_update;
}

void clear_votes(const App& app, AppState& state) {
  {
    auto queue = state.queue.lock();
    queue->votes.clear();
    queue->heard.clear();
    save_queue(*queue);
  }
  refresh_relay_status(app);
}

// The voice mod's folder exists in a usable game folder.
bool voice_mod_installed(const PersistedSettings& settings) {
  Result<std::filesystem::path> game = check_game_dir(settings);
  std::error_code ec;
  return game && std::filesystem::is_directory(mod_folder(*game, kVoiceModDir), ec);
}

}  // namespace

Settings settings_view(const PersistedSettings& s) {
  return {s.game_dir, s.key_like, s.key_dislike, s.hints, s.pad, s.voting, s.autostart, s.tray, s.stats, s.auto_update};
}

Settings read_settings_record(json::Reader& in) { return json::read_record(in, kSettingsRecord); }

json::Document settings_record_to_json(const Settings& s) {
  json::Document doc = json::Document::object();
  doc["game_dir"] = json::or_null(s.game_dir);
  doc["key_like"] = s.key_like;
  doc["key_dislike"] = s.key_dislike;
  doc["hints"] = s.hints;
  doc["pad"] = s.pad;
  doc["voting"] = s.voting;
  doc["autostart"] = s.autostart;
  doc["tray"] = s.tray;
  doc["stats"] = s.stats;
  doc["auto_update"] = s.auto_update;
  return doc;
}

json::Document save_result_to_json(const SaveResult& result) {
  json::Document doc = json::Document::object();
  doc["settings"] = settings_record_to_json(result.settings);
  doc["warnings"] = json::Document(result.warnings);
  return doc;
}

SettingsEffects settings_effects(const PersistedSettings& before, const PersistedSettings& after) {
  SettingsEffects effects;
  if (before.autostart != after.autostart) effects.autostart = after.autostart;
  effects.clear_votes = before.voting && !after.voting;
  effects.configure_game = before.key_like != after.key_like || before.key_dislike != after.key_dislike ||
                           before.hints != after.hints || before.pad != after.pad || before.voting != after.voting;
  return effects;
}

void apply_autostart(const App& app, bool on) {
  Host& host = app.host();
  if (on) {
    (void)host.enable_autostart();
    return;
  }
  Result<bool> enabled = host.autostart_enabled();
  if (enabled && *enabled) (void)host.disable_autostart();
}

Result<SaveResult> save_settings(const App& app, AppState& state, const Settings& wanted) {
  if (!is_valid_key_name(wanted.key_like) || !is_valid_key_name(wanted.key_dislike)) return fail("Невідома клавіша");
  if (wanted.key_like == wanted.key_dislike) return fail("Клавіші «за» і «проти» мають бути різні");

  const PersistedSettings before = settings_snapshot(state);
  PersistedSettings after;
  {
    auto live = state.settings.lock();
    after = *live;
    take_edited(after, wanted);
    // A change the file does not keep would be lost at the next start, so the
    // player is told and the settings stay as they were.
    if (std::error_code failed = persist_settings(after)) {
      return fail("Не вдалося зберегти налаштування: " + failed.message());
    }
    *live = after;
  }

  const SettingsEffects effects = settings_effects(before, after);
  if (effects.autostart) apply_autostart(app, *effects.autostart);
  if (effects.clear_votes) clear_votes(app, state);
  SaveResult result{settings_view(after), {}};
  if (effects.configure_game && voice_mod_installed(after)) {
    GameConfigOutcome configured = apply_game_config_when_free(app, state);
    if (!configured) return fail(configured.error());
    result.warnings = std::move(*configured);
  }
  return result;
}

void register_settings_commands(CommandRegistry& commands) {
  commands.add(
      "save_settings",
      [](CommandContext& call) -> Answer {
        Result<SaveResult> saved = save_settings(call.app, call.s(), call.args.record<Settings>("settings"));
        if (!saved) return fail(saved.error());
        return save_result_to_json(*saved);
      },
      [](json::Reader& in) -> std::any { return read_settings_record(in); });
}

}  // namespace zv
