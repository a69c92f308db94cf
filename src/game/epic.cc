/*
 * Adds one command-line option to a game's entry in the Epic launcher's settings. Planning turns
 * the game folder into a game key by way of the install records, then takes the settings file
 * through a chain: bytes are decoded to UTF-8, split into lines, edited, joined and encoded again
 * as they came. Splitting and joining lose no byte, so lines the edit doesn't touch come out as
 * they went in. Applying runs the plan first and looks at the running processes only when there
 * are bytes to write.
 */
#include "game/epic.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode.h"
#include "game/client_files.h"
#include "game/detection.h"
#include "game/words.h"
#include "json/reader.h"
#include "platform/environment.h"
#include "shell/files.h"

namespace zv {
namespace {

constexpr std::string_view kEpicImage = "EpicGamesLauncher.exe";
constexpr std::string_view kOption = "-debugscripts";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The game key "namespace:item:app" of the first install record of the game
// folder that names all three; none without one.
std::optional<std::string> epic_game_key(std::string_view game_dir) {
  // Both sides of the later comparison go through the same normalization, so letter case, slash
  // direction and trailing slashes don't matter.
  const std::string wanted = normalize_path_text(game_dir);
  // A record without an install location also normalizes to an empty text, so an empty folder
  // would match it if the search went on.
  if (wanted.empty()) return std::nullopt;
  DirListing listing(epic_manifests_dir());
  while (auto entry = next_dir_entry(listing)) {
    if (entry->type != fs::file_type::regular || entry->path.extension() != ".item") continue;
    std::optional<std::string> text = read_file(entry->path);
    // A record that can't be read or parsed is passed over, so one bad file doesn't hide a good
    // one later in the listing.
    if (!text) continue;
    std::optional<EpicInstallRecord> record = read_epic_install_record(*text);
    if (!record || trim_unicode_space(record->launch_executable).empty()) continue;
    if (normalize_path_text(record->install_location.value_or("")) != wanted) continue;
    if (record->catalog_namespace.empty() || record->catalog_item_id.empty() || record->app_name.empty()) continue;
    return record->catalog_namespace + ":" + record->catalog_item_id + ":" + record->app_name;
  }
  return std::nullopt;
}

// Takes the first of the two config folders that holds a regular settings file; the other one is
// then left alone, even if it exists too.
std::optional<fs::path> epic_settings_path() {
  std::optional<std::string> base = platform::env_var("LOCALAPPDATA");
  if (!base || !json::is_valid_utf8(*base)) return std::nullopt;
  const fs::path config = text_path(*base) / "EpicGamesLauncher" / "Saved" / "Config";
  for (const char* platform_folder : {"WindowsEditor", "Windows"}) {
    fs::path candidate = config / platform_folder / "GameUserSettings.ini";
    // With an error code the check doesn't throw, and a path that can't be examined counts as
    // absent.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// The text by the encoding its first bytes announce, or none when the bytes
// are not valid in it; no other encoding is tried.
std::optional<std::string> decode_settings(std::string_view bytes, TextEncoding& encoding) {
  if (bytes.starts_with(kUtf8Bom)) {
    encoding = TextEncoding::utf8_bom;
    // The mark is cut off here and remembered in `encoding`; left in, it would stand before the
    // first `[` and that header would not be recognized.
    bytes.remove_prefix(kUtf8Bom.size());
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool little_endian = bytes[0] == '\xFF';
    encoding = little_endian ? TextEncoding::utf16le : TextEncoding::utf16be;
    return decode_utf16_bytes(bytes.substr(2), little_endian);
  } else {
    encoding = TextEncoding::utf8;
  }
  if (!json::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// The inverse of decode_settings: puts back the mark that was cut off and the byte order that
// `encoding` recorded.
std::string encode_settings(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8:
      return std::string(text);
    case TextEncoding::utf8_bom:
      return std::string(kUtf8Bom) + std::string(text);
    case TextEncoding::utf16le:
    case TextEncoding::utf16be:
      break;
  }
  const bool little_endian = encoding == TextEncoding::utf16le;
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : utf16_from_utf8(text)) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    // For `a` (0x0061) little endian gives the bytes 61 00 and big endian 00 61.
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  }
  return out;
}

// A section as line indexes: the header at `header`, its body from `header + 1` up to but not
// including `end`. Inserting lines makes the indexes of later sections stale.
struct IniSection {
  std::string name;
  std::size_t header = 0;
  std::size_t end = 0;  // the next header, or the number of lines
};

// Lines before the first header belong to no section. Five lines with headers at 0 and 3 give the
// ranges 0 to 3 and 3 to 5.
std::vector<IniSection> ini_sections(const std::vector<IniLine>& lines) {
  std::vector<IniSection> sections;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> name = section_name(lines[i].text);
    if (!name) continue;
    if (!sections.empty()) sections.back().end = i;
    // `end` starts as the number of lines, which stays right for the last section; the next header
    // found corrects it for the others.
    sections.push_back({std::move(*name), i, lines.size()});
  }
  return sections;
}

// Switches the option on in one account settings section; true when it
// changed. Lines are inserted only at the section's end.
bool enable_in_section(std::vector<IniLine>& lines, const IniSection& section, std::string_view enabled_key,
                       std::string_view commands_key, const std::string& file_newline) {
  const std::string newline = lines[section.header].ending.empty() ? file_newline : lines[section.header].ending;
  bool changed = false;
  bool enabled_found = false;
  bool commands_found = false;
  for (std::size_t i = section.header + 1; i < section.end; ++i) {
    // This reference and the views below point into the line itself, so they must be read before
    // `text` is assigned, and no line may be inserted until the loop is over.
    std::string& text = lines[i].text;
    // Only the first `=` separates key and value, so a value such as `-debugscripts=1` stays in
    // one piece.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = trim_unicode_space(std::string_view(text).substr(0, equals));
    const std::string_view value = std::string_view(text).substr(equals + 1);
    const std::string_view trimmed = trim_unicode_space(value);
    if (key == enabled_key) {
      enabled_found = true;
      // A repeated key doesn't end the loop: each line with the key is brought to the wanted
      // value.
      if (equals_ignoring_ascii_case(trimmed, "true")) continue;
      // The value's opening white space stays; a blank value stays whole.
      const std::size_t opening = trimmed.empty() ? value.size() : trimmed.data() - value.data();
      // Everything after the opening white space is replaced: in `K= False ; note` the value opens
      // with one space, so the line becomes `K= True` and the note goes.
      text = text.substr(0, equals + 1 + opening) + "True";
      changed = true;
    } else if (key == commands_key) {
      commands_found = true;
      const auto words = split_unicode_words(value);
      // Compared as a whole word and in exact letter case, so `-debugscripts=1` doesn't count as
      // the option.
      if (std::find(words.begin(), words.end(), kOption) != words.end()) continue;
      // Existing commands are kept as they are, trailing space included, and the option follows
      // after one more space; a blank value is replaced whole.
      text = trimmed.empty() ? text.substr(0, equals + 1) + std::string(kOption) : text + " " + std::string(kOption);
      changed = true;
    }
  }
  std::vector<IniLine> added;
  if (!enabled_found) added.push_back({std::string(enabled_key) + "=True", newline});
  if (!commands_found) added.push_back({std::string(commands_key) + "=" + std::string(kOption), newline});
  if (added.empty()) return changed;
  // The header belongs to the range, so `end - 1` is a valid line even for a section without a
  // body. If it is the file's last line and has no ending, the first added key would be glued to
  // it.
  IniLine& last = lines[section.end - 1];
  if (last.ending.empty()) last.ending = newline;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section.end), added.begin(), added.end());
  return true;
}

LaunchFlagOutcome write_failure(const std::error_code& ec) {
  return LaunchFlagOutcome::failed("не вдалося записати GameUserSettings.ini: " + ec.message());
}

}  // namespace

std::string normalize_path_text(std::string_view path) {
  // Trimming comes before the slashes are removed, since a space after the last slash would hide
  // it. Only the text is worked on: the disk isn't asked and `..` isn't resolved.
  std::string text(trim_unicode_space(path));
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  std::replace(text.begin(), text.end(), '/', '\\');
  return unicode_lower(text);
}

// Each byte lands in a line's text or its ending, so join_lines restores the input exactly. A
// final line break yields no extra empty line, and a `\r` without `\n` after it stays in the text.
std::vector<IniLine> split_ini_lines(std::string_view text) {
  std::vector<IniLine> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      lines.push_back({std::string(text), ""});
      break;
    }
    const bool crlf = feed > 0 && text[feed - 1] == '\r';
    lines.push_back({std::string(text.substr(0, crlf ? feed - 1 : feed)), crlf ? "\r\n" : "\n"});
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<IniLine>& lines) {
  std::string out;
  for (const IniLine& line : lines) out += line.text + line.ending;
  return out;
}

// A single CRLF line is enough, even among many that end in "\n".
std::string default_newline(const std::vector<IniLine>& lines) {
  const bool crlf = std::any_of(lines.begin(), lines.end(), [](const IniLine& l) { return l.ending == "\r\n"; });
  return crlf ? "\r\n" : "\n";
}

std::optional<std::string> section_name(std::string_view line) {
  const std::string_view trimmed = trim_unicode_space(line);
  // Both brackets are single characters, so two bytes are two characters.
  if (trimmed.size() < 2 || !trimmed.starts_with('[') || !trimmed.ends_with(']')) return std::nullopt;
  // Only the outside was trimmed; white space inside the brackets stays part of the name.
  return std::string(trimmed.substr(1, trimmed.size() - 2));
}

std::optional<std::string> account_prefix(std::string_view name) {
  constexpr std::size_t kIdLength = 32;
  const std::size_t underscore = name.find('_');
  // A name without `_` fails here too, because `npos` isn't 32. The size check turns away an id
  // followed by a bare `_`.
  if (underscore != kIdLength || name.size() <= kIdLength + 1) return std::nullopt;
  const std::string_view id = name.substr(0, kIdLength);
  if (!std::all_of(id.begin(), id.end(), is_hex_digit)) return std::nullopt;
  return std::string(id);
}

// The suffix must match in letter case, but other text may stand between it and the id, as in
// `<id>_x_Settings`.
bool is_account_settings_section(std::string_view name) { return account_prefix(name) && name.ends_with("_Settings"); }

std::optional<std::string> decode_utf16_bytes(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 3D D8 give 0xD83D in little endian: 0x3D | (0xD8 << 8).
    units.push_back(static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    // The low half of a valid pair is skipped by the `++i` below, so a low surrogate met here has
    // no partner.
    if (low) return std::nullopt;
    if (high && (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)) return std::nullopt;
    if (high) ++i;
  }
  return utf8_from_utf16(units);
}

Result<bool> enable_epic_launch_option(std::vector<IniLine>& lines, std::string_view game_key) {
  const std::string enabled_key = std::string(game_key) + "_AdditionalCommandsEnabled";
  const std::string commands_key = std::string(game_key) + "_AdditionalCommands";
  const std::string file_newline = default_newline(lines);
  const std::vector<IniSection> sections = ini_sections(lines);
  bool changed = false;
  bool any_settings_section = false;
  // From the last section back, so insertions never shift a section still to come.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    if (!is_account_settings_section(it->name)) continue;
    any_settings_section = true;
    // The call stands left of `||` so that it runs for each section; on the right it would be
    // skipped once `changed` is true.
    changed = enable_in_section(lines, *it, enabled_key, commands_key, file_newline) || changed;
  }
  if (any_settings_section) return changed;

  // No settings section yet: the first header that carries an account id, in file order, decides
  // whose section is appended.
  std::optional<std::string> account;
  for (const IniSection& section : sections) {
    if ((account = account_prefix(section.name))) break;
  }
  if (!account) return fail("немає облікового запису Epic");
  if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = file_newline;
  lines.push_back({"[" + *account + "_Settings]", file_newline});
  lines.push_back({enabled_key + "=True", file_newline});
  lines.push_back({commands_key + "=" + std::string(kOption), file_newline});
  return true;
}

// A missing install record or settings file means no client; a file that exists but can't be read,
// decoded or edited is a failure with its own message.
EpicLaunchFlagPlan plan_epic_launch_flag(std::string_view game_dir) {
  const std::optional<std::string> game_key = epic_game_key(game_dir);
  if (!game_key) return LaunchFlagOutcome::no_client();
  const std::optional<fs::path> path = epic_settings_path();
  if (!path) return LaunchFlagOutcome::no_client();
  std::string bytes;
  if (std::error_code ec = read_file(*path, bytes)) {
    return LaunchFlagOutcome::failed("не вдалося прочитати GameUserSettings.ini: " + ec.message());
  }
  // Filled in by decode_settings and handed to encode_settings at the end, which is how the file
  // keeps its encoding.
  TextEncoding encoding = TextEncoding::utf8;
  const std::optional<std::string> text = decode_settings(bytes, encoding);
  if (!text) return LaunchFlagOutcome::failed("невідоме кодування GameUserSettings.ini");
  std::vector<IniLine> lines = split_ini_lines(*text);
  Result<bool> changed = enable_epic_launch_option(lines, *game_key);
  if (!changed) return LaunchFlagOutcome::failed(changed.error());
  if (!*changed) return EpicOptionPresent{};
  return EpicSettingsWrite{*path, encode_settings(join_lines(lines), encoding)};
}

LaunchFlagOutcome apply_epic_launch_flag(std::string_view game_dir) {
  EpicLaunchFlagPlan plan = plan_epic_launch_flag(game_dir);
  if (std::holds_alternative<EpicOptionPresent>(plan)) return LaunchFlagOutcome::present();
  if (auto* outcome = std::get_if<LaunchFlagOutcome>(&plan)) return *outcome;
  // The other two alternatives have returned above, so the variant must hold the write.
  const auto& write = std::get<EpicSettingsWrite>(plan);
  // Asked just before the write, so a file that already has the option is reported as present
  // whether or not the launcher runs.
  if (is_process_running(kEpicImage)) return LaunchFlagOutcome::client_running();
  if (std::error_code ec = replace_through_temp(write.path, write.bytes)) return write_failure(ec);
  return LaunchFlagOutcome::written();
}

}  // namespace zv
