/*
 * Answers questions about the game's settings files by reading them from its documents folder on
 * each call. A file is read and decoded, the first section of a given name is cut out of it, and
 * the lines of that section are tested one by one. A file that cannot be read makes a probe
 * unknown but a conflict search empty, which looks the same as a key nobody uses.
 */
#include "game/config_probe.h"

#include <algorithm>
#include <filesystem>

#include "base/ascii.h"
#include "base/unicode.h"
#include "game/game_config.h"
#include "game/textfile.h"
#include "shell/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kActionMark = "Action=";

std::optional<TextFile> read_game_file(std::string_view name) {
  std::optional<fs::path> documents = game_documents_dir();
  if (!documents) return std::nullopt;
  std::string bytes;
  // A true result means the read failed, so `bytes` is decoded only after a successful read.
  if (read_game_settings(*documents / name, bytes)) return std::nullopt;
  return decode_text_file(bytes);
}

// The content lines of the first section of that name.
std::vector<std::string_view> section_lines(const TextFile& file, std::string_view section) {
  std::vector<std::string_view> lines;
  if (std::optional<SectionRange> range = find_ini_section(file, section)) {
    // Starts after the header line. The views come from `file`, so callers keep the TextFile alive
    // while they use them.
    for (std::size_t i = range->header + 1; i < range->end; ++i) lines.push_back(file.lines[i]);
  }
  return lines;
}

bool names_alias(std::string_view key, const std::vector<std::string>& aliases) {
  return std::any_of(aliases.begin(), aliases.end(),
                     [&](const std::string& alias) { return equals_ignoring_ascii_case(key, alias); });
}

std::optional<bool> keys_bound(bool pad) {
  std::optional<TextFile> input = read_game_file("input.settings");
  if (!input) return std::nullopt;
  const std::vector<std::string_view> lines = section_lines(*input, "Scene");
  // With `pad` set, one and the same line must pass both tests; a vote binding on another key is
  // then not enough.
  return std::any_of(lines.begin(), lines.end(), [pad](std::string_view line) {
    return is_vote_binding_line(line) && (!pad || trim_text(line).starts_with("IK_Pad_DigitRight"));
  });
}

bool is_flush_line(std::string_view line) {
  std::string text = utf8_lossy(trim_text(line));
  // Only spaces are erased: `DebugScriptsForceFlush = TRUE` matches after lowering, while a tab
  // before the `=` stays and the line fails.
  std::erase(text, ' ');
  return ascii_lower(text) == "debugscriptsforceflush=true";
}

std::optional<bool> script_flush() {
  std::optional<TextFile> settings = read_game_file("dx12user.settings");
  if (!settings) return std::nullopt;
  const std::vector<std::string_view> lines = section_lines(*settings, "Scripts");
  return std::any_of(lines.begin(), lines.end(), is_flush_line);
}

}  // namespace

std::string binding_action_name(std::string_view line) {
  const std::string text = utf8_lossy(trim_text(line));
  const std::size_t mark = text.find(kActionMark);
  if (mark == std::string::npos) return text;
  const std::size_t start = mark + kActionMark.size();
  // npos is the largest value, so min picks the nearest end that exists. In `IK_A=(Action=Jump)`
  // the mark is at 6, the name starts at 13 and the `)` is at 17, which gives `Jump`.
  const std::size_t end = std::min(text.find_first_of(",)", start), text.find(kActionMark, start));
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> key_conflicts(std::string_view key) {
  std::optional<TextFile> input = read_game_file("input.settings");
  if (!input) return {};
  const std::vector<std::string> aliases = key_aliases(key);
  std::vector<std::string> actions;
  for (std::string_view context : kInputContexts) {
    for (std::string_view line : section_lines(*input, context)) {
      if (is_vote_binding_line(line)) continue;
      std::optional<std::string_view> line_key = ini_line_key(line);
      if (!line_key || !names_alias(*line_key, aliases)) continue;
      std::string action = binding_action_name(line);
      // Searching the list instead of sorting it keeps the order of contexts and lines.
      if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.push_back(std::move(action));
    }
  }
  return actions;
}

ProbeResult probe_game_config(bool pad) { return {keys_bound(pad), script_flush()}; }

}  // namespace zv
