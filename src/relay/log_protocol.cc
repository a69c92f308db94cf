/*
 * Cuts a buffer of log bytes into lines and turns a marked line into a relay event. The cursor
 * carries the position between calls, so lines come out in order until the last has been handed
 * out. The raw reader returns views into the buffer, and the decoding reader is built on it.
 * Parsing takes the words after the marker one at a time and gives up at the first that does not
 * fit.
 */
#include "relay/log_protocol.h"

#include "base/unicode.h"
#include "json/reader.h"

namespace zv {
namespace {

constexpr std::string_view kMarker = "[zornivel]";
constexpr std::size_t kMaxVersionBytes = 32;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_mv_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// Splits valid UTF-8 at runs of Unicode White_Space.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    skip(true);
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    skip(false);
    return text_.substr(start, pos_ - start);
  }

 private:
  // Moves over characters while their being white space equals `space`.
  void skip(bool space) {
    while (pos_ < text_.size()) {
      // The step is tried on a copy of the position, so the character that ends the run stays
      // unread for the next call.
      std::size_t at = pos_;
      if (is_white_space(next_code_point(text_, at)) != space) return;
      pos_ = at;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string_view> next_raw_log_line(LogLineCursor& cursor) {
  if (cursor.done) return std::nullopt;
  const std::string_view rest = cursor.bytes.substr(cursor.pos);
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  if (end == std::string_view::npos) {
    // The last line has no feed after it. With "a\n" the first call moves `pos` to 2, the buffer's
    // size, and the second finds no feed in the empty rest, which gives the final empty line.
    cursor.done = true;
  } else {
    cursor.pos += end + 1;
  }
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string decode_log_line(std::string_view raw) {
  return json::is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
}

std::optional<std::string> next_log_line(LogLineCursor& cursor) {
  std::optional<std::string_view> raw = next_raw_log_line(cursor);
  if (!raw) return std::nullopt;
  return decode_log_line(*raw);
}

bool has_mod_marker(std::string_view line) { return line.find(kMarker) != std::string_view::npos; }

bool is_valid_line_id(std::string_view text) {
  // The sizes count the prefix: 18 is 2 for "0x" plus 16 digits, and 40 below is 3 for "mv_" plus
  // 37 characters.
  if (text.size() >= 3 && text.size() <= 18 && (text.starts_with("0x") || text.starts_with("0X"))) {
    return all_of(text.substr(2), is_hex_digit);
  }
  if (text.size() >= 4 && text.size() <= 40 && text.starts_with("mv_")) {
    return all_of(text.substr(3), is_mv_char);
  }
  return false;
}

std::optional<std::string> parse_version_token(std::optional<std::string_view> token) {
  if (!token) return std::nullopt;
  std::string_view version = *token;
  // The "v" goes before the length check, so "v" with 32 digits still fits, while "v" alone
  // becomes empty and is refused.
  if (version.starts_with('v')) version.remove_prefix(1);
  if (version.empty() || version.size() > kMaxVersionBytes) return std::nullopt;
  return std::string(version);
}

std::optional<RelayEvent> parse_relay_line(std::string_view line) {
  const std::size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  Tokens tokens(line.substr(marker + kMarker.size()));
  const std::optional<std::string_view> kind = tokens.next();
  if (!kind) return std::nullopt;
  if (*kind == "READY") return RelayEvent{};
  if (*kind == "VOTE") {
    std::optional<std::string_view> id = tokens.next();
    std::optional<std::string_view> sign = tokens.next();
    if (!id || !sign || !is_valid_line_id(*id) || (*sign != "+1" && *sign != "-1")) return std::nullopt;
    // A missing or refused version does not cost the vote: it becomes empty, and words after it
    // are not read.
    return RelayEvent{RelayEvent::Kind::Vote, std::string(*id), *sign == "+1",
                      parse_version_token(tokens.next()).value_or("")};
  }
  if (*kind == "LINE") {
    std::optional<std::string_view> id = tokens.next();
    if (!id || !is_valid_line_id(*id)) return std::nullopt;
    return RelayEvent{RelayEvent::Kind::Line, std::string(*id), false, ""};
  }
  return std::nullopt;
}

}  // namespace zv
