// The voice mod's lines in the game's script log: how the log is cut into
// lines and what a "[zornivel]" line asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// A cursor over a buffer of log bytes.
struct LogLineCursor {
  std::string_view bytes;
  std::size_t pos = 0;
  bool done = false;
};

// The next line as UTF-8 (invalid sequences become U+FFFD, carriage returns at
// its end dropped), or nothing after the last one. A buffer without a line feed
// is one line; an empty buffer is one empty line.
std::optional<std::string> next_log_line(LogLineCursor& cursor);

// The same lines before decoding, for skipping the game's own lines cheaply:
// decoding never adds or removes an ASCII character, so a line holds the
// marker exactly when its bytes do.
std::optional<std::string_view> next_raw_log_line(LogLineCursor& cursor);
std::string decode_log_line(std::string_view raw);
bool has_mod_marker(std::string_view line);

// "0x"/"0X" and 1 to 16 hex digits, or "mv_" and 1 to 37 of [a-z0-9_].
bool is_valid_line_id(std::string_view text);

// The version given after a vote's sign: one leading "v" dropped, then 1 to 32
// bytes; nothing otherwise.
std::optional<std::string> parse_version_token(std::optional<std::string_view> token);

struct RelayEvent {
  enum class Kind { Ready, Vote, Line };
  Kind kind = Kind::Ready;
  std::string line_id;  // Vote and Line
  bool like = false;    // Vote
  std::string version;  // Vote; empty when the line gave none

  bool operator==(const RelayEvent&) const = default;
};

// What one log line asks for, or nothing for any line that is not an accepted
// mod line. Only the text after the first "[zornivel]" counts.
std::optional<RelayEvent> parse_relay_line(std::string_view line);

}  // namespace zv
