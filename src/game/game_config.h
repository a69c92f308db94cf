// Setting the game up for the voice-over: speech and text language and the
// script log flush in the game's settings files, the vote key bindings in
// input.settings, and the mod's script configuration. Every line the launcher
// does not own stays as the game wrote it; an unchanged file is not written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "game/textfile.h"
#include "shell/settings.h"

namespace zv {

class App;
struct AppState;

// The warnings of a finished run, or the one error that stopped it (files
// handled before stay written).
using GameConfigOutcome = Result<std::vector<std::string>>;

inline constexpr std::string_view kVoiceModDir = "modZornivel";
// The input contexts of input.settings that carry the vote bindings, in order.
inline constexpr std::string_view kInputContexts[] = {
    "Scene",
    "Exploration",
    "Combat",
    "Horse",
    "Boat",
    "BoatPassenger",
    "Swimming",
    "Diving",
    "Exploration_Replacer_Ciri",
    "Combat_Replacer_Ciri",
    "Horse_Replacer_Ciri",
};
// The mod's script configuration, relative to the voice mod's folder.
inline constexpr std::string_view kScriptConfigPath = "content/scripts/local/zornivel_config.ws";

// The most of one of the game's settings files (or the mod's script
// settings) read: the game's own are tens of kilobytes.
inline constexpr std::uint64_t kMaxGameSettingsBytes = 4 << 20;
// Reads such a file when it is a regular file within that bound; a pipe, a
// device or a longer file is refused at once (read_regular_file).
std::error_code read_game_settings(const std::filesystem::path& path, std::string& bytes);

// Writes the game's files for the settings. `speech_before` of the record is
// set the first time the speech language becomes UA; the record is saved only
// when `may_save` (the start-up's own record, before any other thread runs).
// Runs never overlap.
GameConfigOutcome configure_game_files(PersistedSettings& settings, bool may_save);

// The one entry of the commands, the guard and the other subsystems: runs on a
// copy of the live settings and carries a newly remembered `speech_before`
// into them under the settings lock.
GameConfigOutcome apply_game_config(AppState& state);

// The one warning of a configuration left for the work that holds the mod's copies.
inline constexpr std::string_view kGameConfigWaits =
    "Налаштування дійдуть до гри, щойно закінчиться встановлення чи перевірка файлів";
// apply_game_config, unless an install, an update, a channel switch or a file
// check holds the mod's copies (the `installing` flag), whose files it would
// write into: then it is left to that work, which applies the settings as they
// are when it ends (a failure then reaches the page as a `toast`), and the
// answer is the warning kGameConfigWaits.
GameConfigOutcome apply_game_config_when_free(const App& app, AppState& state);

// Puts the game's speech language back (the remembered one, else PL when the
// Polish voice bank is there, else EN) and forgets `speech_before`.
void restore_speech_language(AppState& state);
// The file part of it, on a settings copy; failures are ignored.
void restore_speech_files(const PersistedSettings& settings);

// Whether the voice mod's stamp links the Ukrainian voice bank into the game.
bool has_ua_speech_link(const std::filesystem::path& game_dir);

// `IK_` followed by 1 to 21 ASCII letters or digits.
bool is_valid_key_name(std::string_view key);
// The keys bound for a chosen key: `IK_Equals` also binds `IK_NumPlus`,
// `IK_Minus` also `IK_NumMinus`.
std::vector<std::string> key_aliases(std::string_view key);
// The text the mod shows for a key.
std::string key_hint_label(std::string_view key);
// Whether an input.settings line binds one of the mod's vote actions.
bool is_vote_binding_line(std::string_view line);
// Removes the section's vote binding lines; gives the section's new end.
std::size_t remove_vote_lines(TextFile& file, SectionRange range);

}  // namespace zv
