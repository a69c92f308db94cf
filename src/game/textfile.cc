/*
 * Turns the bytes of a text file into lines, edits INI sections in them and turns them back into
 * bytes. decode_text_file() takes off the byte-order mark, remembers the encoding and picks the
 * line end for added lines; encode_text_file() joins the lines and restores the mark. In between,
 * set_ini_values() finds or appends a section, rewrites matching keys and otherwise inserts a
 * line. Sections are passed around as line indices, so a range is good only until lines are
 * inserted before its end.
 */
#include "game/textfile.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode.h"

namespace zv {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Both UTF-16 marks are two bytes long, and decode_text_file() relies on that when it skips them
// with substr(2).
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  // The division drops an odd last byte: three bytes give one unit.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The bytes 00 DC give 0xDC00 in little-endian order and 0x00DC in big-endian order.
    units[i] = static_cast<char16_t>(little_endian ? (second << 8 | first) : (first << 8 | second));
  }
  return utf8_from_utf16(units);
}

std::string encode_utf16(std::string_view text, bool little_endian) {
  std::string bytes(little_endian ? kUtf16LeMark : kUtf16BeMark);
  for (char16_t unit : utf16_from_utf8(text)) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? low : high;
    bytes += little_endian ? high : low;
  }
  return bytes;
}

// Vertical tab is not in the set, so it stays part of a key or value.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view trimmed = trim_text(line);
  // The length check keeps a lone "[" from passing as both brackets and keeps size() - 2 from
  // wrapping around. "[]" passes with an empty name. Text inside the brackets is not trimmed, so
  // "[ Spaced ]" is named " Spaced ".
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

std::string_view own_ending(std::string_view line) {
  // CR LF has to be tested first, because such a line also ends with LF.
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return {};
}

}  // namespace

TextFile decode_text_file(std::string_view bytes) {
  TextFile file;
  std::string text;
  if (bytes.starts_with(kUtf8Mark)) {
    file.encoding = TextEncoding::utf8_bom;
    text = bytes.substr(kUtf8Mark.size());
  } else if (bytes.starts_with(kUtf16LeMark)) {
    file.encoding = TextEncoding::utf16le;
    text = decode_utf16(bytes.substr(2), true);
  } else if (bytes.starts_with(kUtf16BeMark)) {
    file.encoding = TextEncoding::utf16be;
    text = decode_utf16(bytes.substr(2), false);
  } else {
    text = bytes;
  }

  const bool has_lf = text.find('\n') != std::string::npos;
  // LF is chosen when the text has line feeds and no CR LF at all. A mixed file, or one without a
  // line feed, gets CR LF.
  file.newline = (has_lf && text.find("\r\n") == std::string::npos) ? "\n" : "\r\n";

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    // The cut falls after the line feed, so a line holds at least one character and empty text
    // gives no lines.
    std::size_t stop = lf == std::string::npos ? text.size() : lf + 1;
    file.lines.emplace_back(text, start, stop - start);
    start = stop;
  }
  return file;
}

std::string encode_text_file(const TextFile& file) {
  std::string text;
  for (const std::string& line : file.lines) text += line;
  switch (file.encoding) {
    case TextEncoding::utf8:
      return text;
    case TextEncoding::utf8_bom:
      return std::string(kUtf8Mark) + text;
    case TextEncoding::utf16le:
      return encode_utf16(text, true);
    case TextEncoding::utf16be:
      return encode_utf16(text, false);
  }
  return text;
}

std::string_view trim_text(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank_line(std::string_view line) { return trim_text(line).empty(); }

std::optional<SectionRange> find_ini_section(const TextFile& file, std::string_view name) {
  const std::size_t count = file.lines.size();
  for (std::size_t h = 0; h < count; ++h) {
    auto found = header_name(file.lines[h]);
    if (!found || !equals_ignoring_ascii_case(*found, name)) continue;
    // The next header ends the section even if it repeats the name, so a second section of that
    // name is not searched.
    std::size_t e = h + 1;
    while (e < count && !header_name(file.lines[e])) ++e;
    return SectionRange{h, e};
  }
  return std::nullopt;
}

SectionRange ensure_ini_section(TextFile& file, std::string_view name) {
  if (auto found = find_ini_section(file, name)) return *found;
  const std::size_t n = file.lines.size();
  std::string header;
  header.reserve(name.size() + 2);
  header.append("[").append(name).append("]");
  insert_text_line(file, n, new_text_line(file, header));
  // The index n was taken before the insertion and is now the header's own; the new section has no
  // content lines.
  return SectionRange{n, n + 1};
}

// The result is a view into the line, so it is valid only as long as that line is left unchanged.
std::optional<std::string_view> ini_line_key(std::string_view line) {
  const std::string_view trimmed = trim_text(line);
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim_text(trimmed.substr(0, eq));
}

std::size_t ini_insert_index(const TextFile& file, SectionRange range) {
  std::size_t i = range.end;
  while (i > range.header + 1 && is_blank_line(file.lines[i - 1])) --i;
  return i;
}

std::string new_text_line(const TextFile& file, std::string_view text) { return std::string(text) + file.newline; }

void insert_text_line(TextFile& file, std::size_t index, std::string line) {
  index = std::min(index, file.lines.size());
  if (index > 0) {
    std::string& before = file.lines[index - 1];
    // Without this a last line "x=1" and a new "y=2" would run together. It is done before the
    // insertion, which may move the strings and leave the reference dangling.
    if (before.empty() || before.back() != '\n') before += file.newline;
  }
  file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

std::string replace_line_text(std::string_view existing, std::string_view text) {
  return std::string(text) + std::string(own_ending(existing));
}

void set_ini_values(TextFile& file, std::string_view section, std::string_view key, std::string_view value) {
  const SectionRange range = ensure_ini_section(file, section);
  const std::string text = std::string(key) + "=" + std::string(value);
  bool rewritten = false;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    auto line_key = ini_line_key(file.lines[i]);
    if (!line_key || !equals_ignoring_ascii_case(*line_key, key)) continue;
    // The whole line is replaced, so " speechlanguage = PL" becomes "SpeechLanguage=UA" with the
    // caller's spelling and no spaces. The number of lines stays the same, which keeps the range
    // valid for the loop.
    file.lines[i] = replace_line_text(file.lines[i], text);
    rewritten = true;
  }
  // Inserting waits until the loop has ended, as it shifts the lines that follow.
  if (!rewritten) insert_text_line(file, ini_insert_index(file, range), new_text_line(file, text));
}

}  // namespace zv
