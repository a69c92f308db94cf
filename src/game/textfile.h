// The game's INI-like text files as lines that keep their own line ends, so an
// edit changes only the lines it touches and an unedited file encodes back to
// the very bytes it was read from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace zv {

enum class TextEncoding { utf8, utf8_bom, utf16le, utf16be };

struct TextFile {
  // Cut after every line feed; each line keeps its own ending, only the last
  // may lack one. UTF-8 files keep their bytes unchecked; UTF-16 files hold
  // the UTF-8 form of their text.
  std::vector<std::string> lines;
  // The line end given to lines the launcher adds: "\r\n" or "\n".
  std::string newline = "\r\n";
  TextEncoding encoding = TextEncoding::utf8;
};

// A section: its header's index and the index of the next header (or the
// number of lines). Content lines lie strictly between the two.
struct SectionRange {
  std::size_t header = 0;
  std::size_t end = 0;
  bool operator==(const SectionRange&) const = default;
};

TextFile decode_text_file(std::string_view bytes);
std::string encode_text_file(const TextFile& file);

// Without the ASCII white space (space, tab, LF, FF, CR) at both ends.
std::string_view trim_text(std::string_view text);
bool is_blank_line(std::string_view line);

std::optional<SectionRange> find_ini_section(const TextFile& file, std::string_view name);
// The first section of that name; when there is none its header is appended.
SectionRange ensure_ini_section(TextFile& file, std::string_view name);
// The trimmed text before the first `=` of the trimmed line; nothing without `=`.
std::optional<std::string_view> ini_line_key(std::string_view line);
// After the section's last non-blank line (directly after the header when all
// its content is blank).
std::size_t ini_insert_index(const TextFile& file, SectionRange range);
std::string new_text_line(const TextFile& file, std::string_view text);
// Gives line index-1 a line end first when it lacks one.
void insert_text_line(TextFile& file, std::size_t index, std::string line);
// The text followed by the existing line's own ending (CR LF, LF or none).
std::string replace_line_text(std::string_view existing, std::string_view text);
// Rewrites every `key=...` line of the section (key compared ignoring ASCII
// case) as `key=value`, or adds one; the section is appended when missing.
void set_ini_values(TextFile& file, std::string_view section, std::string_view key, std::string_view value);

}  // namespace zv
