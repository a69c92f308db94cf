// The Epic Games launcher's extra options of the game: found through the
// launcher's install record of the game folder, kept per account in its
// GameUserSettings.ini, and switched on with the smallest edit of that file,
// written back in the encoding it came in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "game/processes.h"
#include "game/textfile.h"
#include "shell/state_records.h"

namespace zv {

namespace fs = std::filesystem;

// The comparison form of a folder's text: white space around it and trailing
// `/` and `\` removed, `/` made `\`, in Unicode lower case.
std::string normalize_path_text(std::string_view path);

// One line of the settings file: its text and its own ending ("\r\n", "\n",
// or empty for a last line without one).
struct IniLine {
  std::string text;
  std::string ending;
  bool operator==(const IniLine&) const = default;
};

std::vector<IniLine> split_ini_lines(std::string_view text);
std::string join_lines(const std::vector<IniLine>& lines);
// "\r\n" when some line ends so, otherwise "\n".
std::string default_newline(const std::vector<IniLine>& lines);

// The name between the brackets of a header line (trimmed line of at least
// two characters), or none.
std::optional<std::string> section_name(std::string_view line);
// The 32 hex digits before a section name's first `_` at index 32 (something
// must follow it), or none.
std::optional<std::string> account_prefix(std::string_view name);
bool is_account_settings_section(std::string_view name);

// The text of UTF-16 bytes, or none for an odd count or an unpaired surrogate.
std::optional<std::string> decode_utf16_bytes(std::string_view bytes, bool little_endian);

// The settings file's edit: `lines` changed so that every account settings
// section switches the option on for the game; false when nothing changed.
// Fails with the player's text when there is no Epic account at all.
Result<bool> enable_epic_launch_option(std::vector<IniLine>& lines, std::string_view game_key);

struct EpicOptionPresent {
  bool operator==(const EpicOptionPresent&) const = default;
};
struct EpicSettingsWrite {
  fs::path path;      // the settings file that was read
  std::string bytes;  // its whole new content, encoded as the file was
  bool operator==(const EpicSettingsWrite&) const = default;
};
// Nothing to change, a final outcome (`no_client` or `failed`), or the write.
using EpicLaunchFlagPlan = std::variant<EpicOptionPresent, LaunchFlagOutcome, EpicSettingsWrite>;

// Reads the install records and the settings file; never writes.
EpicLaunchFlagPlan plan_epic_launch_flag(std::string_view game_dir);

// Carries the plan out, never while "EpicGamesLauncher.exe" runs (the client
// is asked only when a write is due). The file gets no backup.
LaunchFlagOutcome apply_epic_launch_flag(std::string_view game_dir);

}  // namespace zv
