/*
 * Decodes UTF-8 one character at a time so that text can be trimmed and split at Unicode white
 * space, not just ASCII blanks. Both text functions advance by the decoded length, so they cut
 * only between characters. What they return are views into the caller's text, which must outlive
 * them.
 */
#include "game/words.h"

namespace zv {
namespace {

// The code point that starts at `pos` and its length in bytes; a byte that
// starts no well-formed sequence counts as one character that is no space.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  // Length 1 makes the caller resume at the very next byte, so malformed input still moves forward
  // and is kept as part of a word.
  if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
  // The shift leaves the lead byte's payload bits: 0x0F for length 3. E2 80 89 gives 2, then 0x80,
  // then 0x2009, which is white space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return {c, length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = 0;  // just after the last character that is no space
  bool seen_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, length] = next_code_point(text, pos);
    if (!is_unicode_white_space(c)) {
      if (!seen_word) start = pos;
      seen_word = true;
      end = pos + length;
    }
    pos += length;
  }
  return seen_word ? text.substr(start, end - start) : std::string_view();
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, length] = next_code_point(text, pos);
    const bool space = is_unicode_white_space(c);
    if (space && in_word) words.push_back(text.substr(word_start, pos - word_start));
    if (!space && !in_word) word_start = pos;
    in_word = !space;
    pos += length;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace zv
