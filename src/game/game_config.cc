/*
 * Writes the launcher's choices into the game's own files: speech and text language, vote keys,
 * and the functions of the voice mod's script. configure_game_files does the work in that order
 * under one lock and stops at the first error, leaving files already written as they are;
 * conditions that do not stop it come back as warnings. Each file is read whole, split into lines,
 * edited, put together again, and written only if its bytes changed. The apply functions run this
 * on a snapshot of the shared settings, and the restore functions put the speech language back.
 */
#include "game/game_config.h"

#include <mutex>

#include "base/ascii.h"
#include "base/os_error.h"
#include "game/client_files.h"
#include "game/processes.h"
#include "platform/file_digest.h"
#include "platform/files.h"
#include "release/catalogue.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnknownKey = "Невідома клавіша";
constexpr std::string_view kGameRunning = "Гра запущена: закрий її, бо при виході вона перезапише налаштування";
constexpr std::string_view kNoDocuments =
    R"(Не знайдено «Документи\The Witcher 3». Запусти гру один раз і натисни «Налаштувати гру»)";
constexpr std::string_view kNoUserSettings = "Не знайдено user.settings: ";
constexpr std::string_view kLanguageHintUa = "мову гри вибери вручну (озвучка UA, текст UA)";
constexpr std::string_view kLanguageHintPl = "мову гри вибери вручну (озвучка PL, текст UA)";
constexpr std::string_view kNoInputSettings =
    "Не знайдено input.settings: клавіші голосування запишуться після першого запуску гри";

constexpr std::string_view kSettingsFiles[] = {"user.settings", "dx12user.settings"};
constexpr std::string_view kInputSettings = "input.settings";
constexpr std::string_view kScriptConfigName = "zornivel_config.ws";
constexpr std::string_view kPolishVoiceBank = "content/content0/plpc.w3speech";
constexpr std::string_view kUaVoiceBankSuffix = "uapc.w3speech";

constexpr std::string_view kSceneContext = "Scene";
// These names are both written into new bindings and searched for to find old ones. After a
// rename, lines with the former name would no longer be removed.
constexpr std::string_view kLikeAction = "ZornivelLike";
constexpr std::string_view kDislikeAction = "ZornivelDislike";

// Two runs would share write_atomic's temporary names; they never overlap.
std::mutex& game_files_lock() {
  static std::mutex lock;
  return lock;
}

std::string change_failed(std::string_view file_name, std::string_view reason) {
  return "Не вдалося змінити " + std::string(file_name) + ": " + std::string(reason);
}

std::string change_failed(std::string_view file_name, const std::error_code& error) {
  return change_failed(file_name, os_error_text(error));
}

// The error-code overloads keep this check and the next two from throwing; a path that cannot be
// looked at counts as absent.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Replaces a settings file as the player set it up: a symbolic link is
// followed, so the link stays and its target gets the new bytes, and the file
// keeps its permission bits. Players make these files read-only so that the
// game stops rewriting them; a read-only file is made writable only for the
// replace, which some systems refuse otherwise.
std::error_code replace_keeping_mode(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  // Resolved first, because a replace under the link's own name would put a plain file where the
  // link was. A path that cannot be resolved is used as it is.
  fs::path target = fs::canonical(file, ec);
  if (ec) target = file;
  const fs::perms mode = fs::status(target, ec).permissions();
  if (ec) return write_atomic(target, bytes);
  if ((mode & fs::perms::owner_write) == fs::perms::none) {
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  const std::error_code written = write_atomic(target, bytes);
  fs::permissions(target, mode, fs::perm_options::replace, ec);  // the new file, or the old one kept
  return written;
}

// A game settings file gets a one-time backup of the bytes it held before the
// launcher's first change; an existing backup (of any kind) is never replaced.
// A failure carries the system's error text.
Status write_game_settings(const fs::path& file, std::string_view before, std::string_view after) {
  fs::path backup = file;
  backup += ".zornivel-before";
  // Anything that exists under that name, even a folder, counts as the backup and is left alone.
  // If making the backup fails, the settings file is not touched.
  if (!path_exists(backup)) {
    Status saved = make_backup_once(backup, [&](const fs::path& temp) -> Status {
      if (std::error_code ec = platform::write_file_flushed(temp, before)) return fail(os_error_text(ec));
      return {};
    });
    if (!saved) return saved;
  }
  if (std::error_code ec = replace_keeping_mode(file, after)) return fail(os_error_text(ec));
  return {};
}

// The game's speech language before the launcher set it; an empty value in
// config.json counts as none.
std::optional<std::string_view> remembered_speech_language(const PersistedSettings& settings) {
  // The view points into the settings passed in, so they must outlive it.
  if (!settings.speech_before || settings.speech_before->empty()) return std::nullopt;
  return *settings.speech_before;
}

// Gives UA only if the game folder passes its check and the voice mod's stamp lists a UA voice
// bank; an invalid folder or no such link gives PL.
std::string_view chosen_speech_language(const PersistedSettings& settings) {
  Result<fs::path> game = check_game_dir(settings);
  return game && has_ua_speech_link(*game) ? "UA" : "PL";
}

// The first non-empty RequestedSpeechLanguage of dx12user.settings, then of
// user.settings: the game's own choice before the launcher changes it.
std::optional<std::string> game_speech_language(const fs::path& documents) {
  for (std::string_view name : {"dx12user.settings", "user.settings"}) {
    std::string bytes;
    if (read_game_settings(documents / name, bytes)) continue;
    const TextFile file = decode_text_file(bytes);
    const std::optional<SectionRange> range = find_ini_section(file, "Localization");
    if (!range) continue;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
      auto key = ini_line_key(file.lines[i]);
      if (!key || !equals_ignoring_ascii_case(*key, "RequestedSpeechLanguage")) continue;
      const std::string_view trimmed = trim_text(file.lines[i]);
      const std::string_view value = trim_text(trimmed.substr(trimmed.find('=') + 1));
      // An empty value does not end the search: later lines and then the other file are tried. The
      // text is copied out, as the view would die with the decoded file.
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

void remember_speech_language(PersistedSettings& settings, bool may_save) {
  std::optional<fs::path> documents = game_documents_dir();
  if (!documents) return;
  std::optional<std::string> before = game_speech_language(*documents);
  // UA is the value the launcher itself writes, so it says nothing about the player's earlier
  // choice and is not kept.
  if (!before || *before == "UA") return;
  settings.speech_before = *before;
  // With may_save false the caller has to take the value over, as apply_game_config does.
  if (may_save) (void)persist_settings(settings);
}

// Works from bytes to bytes without touching the disk, so the caller can compare the two. The
// speech is UA or PL, while the text language becomes UA in either case.
std::string ini_values_applied(std::string_view bytes, std::string_view speech) {
  TextFile file = decode_text_file(bytes);
  set_ini_values(file, "Localization", "RequestedSpeechLanguage", speech);
  set_ini_values(file, "Localization", "SpeechLanguage", speech);
  set_ini_values(file, "Localization", "RequestedTextLanguage", "UA");
  set_ini_values(file, "Localization", "TextLanguage", "UA");
  TextFile again = decode_text_file(encode_text_file(file));
  set_ini_values(again, "Scripts", "DebugScriptsForceFlush", "true");
  return encode_text_file(again);
}

// Gives whether any settings file was there, or the error that stopped the run.
Result<bool> configure_settings_files(const fs::path& documents, std::string_view speech) {
  bool handled = false;
  for (std::string_view name : kSettingsFiles) {
    const fs::path path = documents / name;
    if (!is_file(path)) continue;
    std::string before;
    if (std::error_code ec = read_game_settings(path, before)) return fail(change_failed(name, ec));
    const std::string after = ini_values_applied(before, speech);
    if (after != before) {
      if (Status written = write_game_settings(path, before, after); !written) {
        return fail(change_failed(name, written.error()));
      }
    }
    handled = true;
  }
  return handled;
}

std::string binding_line(std::string_view key, std::string_view action) {
  return std::string(key) + "=(Action=" + std::string(action) + ")";
}

// Rewrites the vote keys in the known input contexts. With IK_Equals as the like key, the list
// starts with IK_Equals=(Action=ZornivelLike) and IK_NumPlus=(Action=ZornivelLike). Old vote lines
// are removed before the new ones go in, so repeated runs and changed keys do not pile up
// bindings.
void place_vote_bindings(TextFile& file, const PersistedSettings& settings) {
  std::vector<std::string> bindings;
  for (const std::string& key : key_aliases(settings.key_like)) bindings.push_back(binding_line(key, kLikeAction));
  for (const std::string& key : key_aliases(settings.key_dislike))
    bindings.push_back(binding_line(key, kDislikeAction));

  for (std::string_view context : kInputContexts) {
    std::optional<SectionRange> range = find_ini_section(file, context);
    if (!range) {
      // Only the Scene context is created when missing; the others are passed over.
      if (context != kSceneContext) continue;
      range = ensure_ini_section(file, context);
    }
    // Removing lines moves the end of the section up, so the range is rebuilt with the returned
    // end before the insert position is worked out.
    const std::size_t end = remove_vote_lines(file, *range);
    std::size_t at = ini_insert_index(file, SectionRange{range->header, end});
    std::vector<std::string> lines = bindings;
    if (context == kSceneContext && settings.pad) {
      lines.push_back(binding_line("IK_Pad_DigitRight", kLikeAction));
      lines.push_back(binding_line("IK_Pad_DigitLeft", kDislikeAction));
    }
    for (const std::string& line : lines) insert_text_line(file, at++, new_text_line(file, line));
  }
}

Status configure_input_settings(const fs::path& documents, const PersistedSettings& settings,
                                std::vector<std::string>& warnings) {
  const fs::path path = documents / kInputSettings;
  if (!is_file(path)) {
    warnings.emplace_back(kNoInputSettings);
    return {};
  }
  std::string before;
  if (std::error_code ec = read_game_settings(path, before)) return fail(change_failed(kInputSettings, ec));
  TextFile file = decode_text_file(before);
  if (settings.voting) {
    place_vote_bindings(file, settings);
  } else {
    // With voting off the vote lines are taken out, those of the pad included, and no section is
    // created.
    for (std::string_view context : kInputContexts) {
      if (auto range = find_ini_section(file, context)) remove_vote_lines(file, *range);
    }
  }
  const std::string after = encode_text_file(file);
  if (after != before) {
    if (Status written = write_game_settings(path, before, after); !written) {
      return fail(change_failed(kInputSettings, written.error()));
    }
  }
  return {};
}

// The bracket is part of the match, so looking for ZornivelPad does not hit a longer name that
// starts the same way.
bool belongs_to_function(std::string_view line, std::string_view function) {
  const std::string_view trimmed = trim_text(line);
  const std::string name = "function " + std::string(function);
  return trimmed.starts_with(name + "(") || trimmed.starts_with(name + " (");
}

struct ScriptFunctionLine {
  std::string_view function;
  std::string text;
};

// The labels go into script string literals unescaped. That works because configure_game_files has
// checked the key names first: what is left is letters and digits, or a single + or -. Hints and
// pad are on only while voting is on as well.
std::vector<ScriptFunctionLine> script_function_lines(const PersistedSettings& settings) {
  auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  return {
      {"ZornivelKeyLike",
       "function ZornivelKeyLike() : string { return \"" + key_hint_label(settings.key_like) + "\"; }"},
      {"ZornivelKeyDislike",
       "function ZornivelKeyDislike() : string { return \"" + key_hint_label(settings.key_dislike) + "\"; }"},
      {"ZornivelHints", "function ZornivelHints() : bool { return " + flag(settings.hints && settings.voting) + "; }"},
      {"ZornivelPad", "function ZornivelPad() : bool { return " + flag(settings.pad && settings.voting) + "; }"},
  };
}

// The stamp records the script file as it now is, so the copy does not look
// tampered with.
void refresh_voice_stamp(const fs::path& game, const fs::path& script) {
  const std::optional<Stamp> stamp = read_mod_stamp(game, kVoiceModDir);
  if (!stamp) return;
  Result<std::string> digest = sha256_file(script);
  if (!digest) return;
  Stamp refreshed = *stamp;
  refreshed.files[std::string(kScriptConfigPath)] = *digest;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(script, ec);
  if (!ec) refreshed.sizes[std::string(kScriptConfigPath)] = size;
  // A stamp that already describes the file is left as it is.
  const fs::path copy = mod_folder(game, kVoiceModDir);
  if (refreshed != *stamp) (void)write_stamp(copy, refreshed, copy.parent_path());
}

Status configure_script(const PersistedSettings& settings) {
  Result<fs::path> game = check_game_dir(settings);
  // No valid game folder, like no installed script further on, is not an error: there is nothing
  // to set.
  if (!game) return {};
  const fs::path script = join_relative(mod_folder(*game, kVoiceModDir), kScriptConfigPath);
  if (!is_file(script)) return {};
  std::string before;
  if (std::error_code ec = read_game_settings(script, before)) return fail(change_failed(kScriptConfigName, ec));
  TextFile file = decode_text_file(before);
  for (const ScriptFunctionLine& wanted : script_function_lines(settings)) {
    auto line = std::find_if(file.lines.begin(), file.lines.end(),
                             [&](const std::string& l) { return belongs_to_function(l, wanted.function); });
    // Each function takes one line, so the found line is replaced whole; a function the script
    // lacks is added at the end.
    if (line != file.lines.end()) {
      *line = replace_line_text(*line, wanted.text);
    } else {
      insert_text_line(file, file.lines.size(), new_text_line(file, wanted.text));
    }
  }
  const std::string after = encode_text_file(file);
  if (after != before) {
    // Written in the copy itself, never through a link planted in it.
    const fs::path mods = mod_folder(*game, kVoiceModDir).parent_path();
    if (std::error_code ec = platform::write_file_beneath(mods, script, after)) {
      return fail(change_failed(kScriptConfigName, ec));
    }
  }
  // Runs even when nothing was written, so a stamp that fell behind the script in an earlier run
  // is brought up to date.
  refresh_voice_stamp(*game, script);
  return {};
}

}  // namespace

std::error_code read_game_settings(const fs::path& path, std::string& bytes) {
  return read_regular_file(path, kMaxGameSettingsBytes, bytes);
}

GameConfigOutcome configure_game_files(PersistedSettings& settings, bool may_save) {
  // Checked before the lock and before any write, since the names end up in input.settings and in
  // script text.
  if (!is_valid_key_name(settings.key_like) || !is_valid_key_name(settings.key_dislike)) {
    return fail(std::string(kUnknownKey));
  }
  // The mutex is not recursive: nothing called from here on may come back to configure_game_files
  // or restore_speech_files.
  std::lock_guard lock(game_files_lock());
  std::vector<std::string> warnings;
  if (is_game_running()) warnings.emplace_back(kGameRunning);

  const std::string_view speech = chosen_speech_language(settings);
  // Must come before the settings files are written, or it would read back the launcher's own UA.
  // A value already remembered is kept.
  if (speech == "UA" && !remembered_speech_language(settings)) remember_speech_language(settings, may_save);

  std::optional<fs::path> documents = game_documents_dir();
  if (!documents || !folder_exists(*documents)) {
    warnings.emplace_back(kNoDocuments);
  } else {
    Result<bool> handled = configure_settings_files(*documents, speech);
    if (!handled) return fail(handled.error());
    if (!*handled) {
      warnings.push_back(std::string(kNoUserSettings) +
                         std::string(speech == "UA" ? kLanguageHintUa : kLanguageHintPl));
    }
    if (Status input = configure_input_settings(*documents, settings, warnings); !input) return fail(input.error());
  }

  // Also reached without a documents folder, since the script is in the game folder.
  if (Status script = configure_script(settings); !script) return fail(script.error());
  return warnings;
}

GameConfigOutcome apply_game_config(AppState& state) {
  PersistedSettings copy = settings_snapshot(state);
  GameConfigOutcome outcome = configure_game_files(copy, false);
  if (!outcome) return outcome;
  // Only this field goes back into the live settings, so changes made to the others while the
  // files were written survive.
  if (settings_snapshot(state).speech_before != copy.speech_before) {
    change_settings(state, [&](PersistedSettings& live) { live.speech_before = copy.speech_before; });
  }
  return outcome;
}

GameConfigOutcome apply_game_config_when_free(const App& app, AppState& state) {
  // Left to the current holder when the hold cannot be taken. The caller has had its answer by
  // then, so an error goes to the page as a toast, and warnings are dropped. It refers to app and
  // state, which must outlive it.
  auto later = [&app, &state] {
    if (GameConfigOutcome outcome = apply_game_config(state); !outcome) (void)emit_text_event(app, "toast", outcome.error());
  };
  std::optional<InstallingHold> hold = take_or_leave_to_holder(state, later);
  if (!hold) return std::vector<std::string>{std::string(kGameConfigWaits)};
  return apply_game_config(state);
}

void restore_speech_language(AppState& state) {
  // The order matters: the files are restored from speech_before, which is cleared afterwards so
  // that the next switch to UA remembers the choice anew.
  restore_speech_files(settings_snapshot(state));
  change_settings(state, [](PersistedSettings& live) { live.speech_before.reset(); });
}

void restore_speech_files(const PersistedSettings& settings) {
  // The remembered language wins; without one, a Polish voice bank in the game folder gives PL,
  // and otherwise EN stays. The text language is not put back.
  std::string language = "EN";
  Result<fs::path> game = check_game_dir(settings);
  if (std::optional<std::string_view> before = remembered_speech_language(settings)) {
    language = *before;
  } else if (game && is_file(join_relative(*game, kPolishVoiceBank))) {
    language = "PL";
  }

  std::optional<fs::path> documents = game_documents_dir();
  if (!documents || !folder_exists(*documents)) return;
  std::lock_guard lock(game_files_lock());
  for (std::string_view name : kSettingsFiles) {
    const fs::path path = *documents / name;
    if (!is_file(path)) continue;
    std::string before;
    // An unreadable file is skipped and a failed write ignored, so one file cannot keep the other
    // from being restored.
    if (read_game_settings(path, before)) continue;
    TextFile file = decode_text_file(before);
    set_ini_values(file, "Localization", "RequestedSpeechLanguage", language);
    set_ini_values(file, "Localization", "SpeechLanguage", language);
    const std::string after = encode_text_file(file);
    if (after != before) (void)write_game_settings(path, before, after);
  }
}

// Asks the stamp and not the disk: one recorded link ending in uapc.w3speech is enough, and
// without a stamp the answer is no.
bool has_ua_speech_link(const fs::path& game_dir) {
  std::optional<Stamp> stamp = read_mod_stamp(game_dir, kVoiceModDir);
  if (!stamp) return false;
  return std::any_of(stamp->links.begin(), stamp->links.end(),
                     [](const std::string& link) { return link.ends_with(kUaVoiceBankSuffix); });
}

bool is_valid_key_name(std::string_view key) {
  // The length allows IK_ and 1 to 21 more characters, and checking it first keeps begin() + 3
  // inside the text. IK_A passes, IK_ alone is too short, and IK_Pad_DigitRight fails on its
  // second underscore; place_vote_bindings writes the pad keys without this check.
  if (key.size() < 4 || key.size() > 24 || !key.starts_with("IK_")) return false;
  return std::all_of(key.begin() + 3, key.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The plus and minus keys also stand for their twins on the number pad; any other key stands for
// itself alone.
std::vector<std::string> key_aliases(std::string_view key) {
  if (key == "IK_Equals") return {"IK_Equals", "IK_NumPlus"};
  if (key == "IK_Minus") return {"IK_Minus", "IK_NumMinus"};
  return {std::string(key)};
}

std::string key_hint_label(std::string_view key) {
  if (key == "IK_Equals") return "+";
  if (key == "IK_Minus") return "-";
  if (key.starts_with("IK_")) return std::string(key.substr(3));
  return std::string(key);
}

bool is_vote_binding_line(std::string_view line) {
  return line.find(kLikeAction) != std::string_view::npos || line.find(kDislikeAction) != std::string_view::npos;
}

std::size_t remove_vote_lines(TextFile& file, SectionRange range) {
  std::size_t end = range.end;
  for (std::size_t i = range.header + 1; i < end;) {
    if (is_vote_binding_line(file.lines[i])) {
      file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(i));
      --end;
    } else {
      ++i;
    }
  }
  return end;
}

}  // namespace zv
