/*
 * Reads JSON by pulling: the caller asks for the value it expects and one cursor moves forward
 * through the text, with no tree built. A typed read starts with peek(), which tells the kind from
 * the first character, and a mismatch ends in fail_type(). Containers are opened with
 * begin_object() or begin_array() and walked with next_key() or next_element() until that returns
 * false; the caller must consume each value before asking for the next. Errors are thrown with the
 * cursor's line and column, which is why many branches step over the offending character before
 * they fail.
 */
#include "json/reader.h"

#include <charconv>
#include <limits>

namespace zv::json {
namespace {

// The limit for nested arrays and objects. skip_value() calls itself for each level, so this also
// bounds its use of the stack.
constexpr int kMaxDepth = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Picks the shortest encoding: U+20AC falls in the three-byte range and becomes E2 82 AC. There is
// no check for surrogates or for values above U+10FFFF; append_escape(), the only caller, passes
// neither.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// How a refused text value is shown: quoted, with quotes and controls escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // A line feed has its own branch ahead of the general one for control characters.
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed, out of
      // this branch.
      out += "\\u{" + std::to_string(static_cast<unsigned char>(c)) + "}";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// The base class is initialised before the members, so the description is read for the full
// message before it is moved into its field.
Error::Error(std::string description, std::size_t line, std::size_t column)
    : std::runtime_error(description + " at line " + std::to_string(line) + " column " +
                         std::to_string(column)),
      description_(std::move(description)),
      line_(line),
      column_(column) {}

// Keeps a view and no copy, so the text must outlive the reader.
Reader::Reader(std::string_view text) : text_(text) {}

void Reader::fail(std::string description) const { throw Error(std::move(description), line_, column_); }

// The cursor must not be at the end of the text. Columns count bytes consumed on the line, so a
// two-byte character adds two.
void Reader::advance() {
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

void Reader::skip_space() {
  while (!at_end() && is_space(current())) advance();
}

// Skips white space but leaves the value itself unread. The first character alone decides: "nul"
// is reported as Null here and refused later by expect_literal().
Kind Reader::peek() {
  skip_space();
  if (at_end()) fail("EOF while parsing a value");
  switch (current()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (current() == '-' || is_digit(current())) return Kind::Number;
      // Counts the bad character in the column: one that begins a new line is reported at column
      // 1.
      advance();
      fail("expected value");
  }
}

// Does not look at what follows the word. In "nullx" the null is read, and the x is left for
// next_key(), next_element() or finish() to refuse.
void Reader::expect_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) fail("EOF while parsing a value");
    if (current() != c) {
      advance();
      fail("expected ident");
    }
    advance();
  }
}

void Reader::read_null() {
  if (peek() != Kind::Null) fail_type("null");
  expect_literal("null");
}

bool Reader::read_bool() {
  if (peek() != Kind::Bool) fail_type("a boolean");
  bool value = current() == 't';
  expect_literal(value ? "true" : "false");
  return value;
}

// Expects the cursor on a minus or a digit, as peek() leaves it. The result is a view of the
// source text. A fraction or an exponent clears `integral` even when the value is whole, so 1e2 is
// no integer to the readers below.
std::string_view Reader::scan_number(bool& integral) {
  std::size_t start = pos_;
  integral = true;
  if (current() == '-') advance();
  if (at_end()) fail("EOF while parsing a value");
  if (current() == '0') {
    advance();
    // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not.
    if (!at_end() && is_digit(current())) fail("invalid number");
  } else if (is_digit(current())) {
    while (!at_end() && is_digit(current())) advance();
  } else {
    fail("invalid number");
  }
  if (!at_end() && current() == '.') {
    integral = false;
    advance();
    if (at_end() || !is_digit(current())) fail("invalid number");
    while (!at_end() && is_digit(current())) advance();
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    integral = false;
    advance();
    if (!at_end() && (current() == '+' || current() == '-')) advance();
    if (at_end() || !is_digit(current())) fail("invalid number");
    while (!at_end() && is_digit(current())) advance();
  }
  return text_.substr(start, pos_ - start);
}

std::uint64_t Reader::read_u64() {
  if (peek() != Kind::Number) fail_type("u64");
  bool integral = false;
  std::string_view digits = scan_number(integral);
  if (!integral) fail("invalid type: floating point `" + std::string(digits) + "`, expected u64");
  if (digits.front() == '-') {
    // Minus zero is the one negative spelling an unsigned read accepts.
    if (digits == "-0") return 0;
    fail("invalid value: integer `" + std::string(digits) + "`, expected u64");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits that do not fit, from 18446744073709551616 up, end here and are reported as floating
  // point, whereas read_u32() words its overflow as an integer.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    fail("invalid type: floating point `" + std::string(digits) + "`, expected u64");
  }
  return value;
}

std::uint32_t Reader::read_u32() {
  if (peek() != Kind::Number) fail_type("u32");
  bool integral = false;
  std::string_view digits = scan_number(integral);
  if (!integral) fail("invalid type: floating point `" + std::string(digits) + "`, expected u32");
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Has to come before the error check, because from_chars takes no minus sign for an unsigned
  // type and has already failed on "-0". Other negative numbers fall through to the error.
  if (digits == "-0") return 0;
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    fail("invalid value: integer `" + std::string(digits) + "`, expected u32");
  }
  return value;
}

std::int64_t Reader::read_i64() {
  if (peek() != Kind::Number) fail_type("i64");
  bool integral = false;
  std::string_view digits = scan_number(integral);
  if (!integral) fail("invalid type: floating point `" + std::string(digits) + "`, expected i64");
  std::int64_t value = 0;
  // For a signed type from_chars accepts the minus itself, so "-0" needs no case of its own.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    fail("invalid value: integer `" + std::string(digits) + "`, expected i64");
  }
  return value;
}

double Reader::read_f64() {
  if (peek() != Kind::Number) fail_type("f64");
  bool integral = false;
  std::string_view digits = scan_number(integral);
  // Not strtod: it reads the process locale's decimal mark, which the GTK
  // host takes from the desktop.
  double value = 0;
  // A number too large for a double, such as 1e999, is refused and does not become infinity.
  // `integral` is ignored, so 5 and 5.0 both read as a double.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
    fail("number out of range");
  }
  return value;
}

// Reads exactly four digits, the highest first: "20AC" builds 0x2, 0x20, 0x20A and then 0x20AC.
std::uint32_t Reader::read_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) fail("EOF while parsing a string");
    char c = current();
    int digit = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    advance();
    if (digit < 0) fail("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Called with the backslash already consumed.
void Reader::append_escape(std::string& out) {
  if (at_end()) fail("EOF while parsing a string");
  char c = current();
  advance();
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  std::uint32_t unit = read_hex4();
  // The second half of a surrogate pair cannot come first, and by itself it is no character.
  if (unit >= 0xDC00 && unit <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (at_end() || current() != '\\') fail("unexpected end of hex escape");
    advance();
    if (at_end() || current() != 'u') fail("unexpected end of hex escape");
    advance();
    std::uint32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    // Each half gives ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, unit);
}

std::string Reader::scan_string() {
  advance();  // the opening quote
  std::string out;
  // Start of the plain bytes not yet copied. They are appended in one piece when a quote or an
  // escape ends the run.
  std::size_t run = pos_;
  for (;;) {
    if (at_end()) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(current());
    if (c == '"' || c == '\\') {
      // Copied before the cursor moves on, so the quote or backslash stays out of the result.
      out.append(text_.substr(run, pos_ - run));
      advance();
      if (c == '"') break;
      append_escape(out);
      run = pos_;
    } else if (c < 0x20) {
      advance();
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      advance();
    }
  }
  // The loop lets bytes from 0x80 up through unchecked, so the finished string is checked once as
  // a whole.
  if (!is_valid_utf8(out)) fail("invalid unicode code point");
  return out;
}

std::string Reader::read_string() {
  if (peek() != Kind::String) fail_type("a string");
  return scan_string();
}

void Reader::enter() {
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

void Reader::begin_object() {
  if (peek() != Kind::Object) fail_type("a map");
  enter();
  advance();
  // One flag serves all levels. In [[],1] the inner array sets it again, but its own
  // next_element() clears it before the outer array goes on, so the outer one rightly expects a
  // comma.
  first_ = true;
}

// On true, the key is set and the cursor stands behind the colon, before the value. On false, the
// closing brace has been consumed and the key is left untouched. Repeated keys are handed out as
// they come; dealing with them is up to the caller.
bool Reader::next_key(std::string& key) {
  skip_space();
  if (at_end()) fail("EOF while parsing an object");
  if (first_) {
    first_ = false;
  } else if (current() == ',') {
    advance();
    skip_space();
    if (at_end()) fail("EOF while parsing a value");
    if (current() == '}') fail("trailing comma");
  } else if (current() != '}') {
    advance();
    fail("expected `,` or `}`");
  }
  // Reached for an empty object as well as after the last value; a brace straight after a comma
  // has already failed above.
  if (current() == '}') {
    advance();
    leave();
    return false;
  }
  if (current() != '"') {
    advance();
    fail("key must be a string");
  }
  key = scan_string();
  skip_space();
  if (at_end()) fail("EOF while parsing an object");
  if (current() != ':') {
    advance();
    fail("expected `:`");
  }
  advance();
  return true;
}

void Reader::begin_array() {
  if (peek() != Kind::Array) fail_type("a sequence");
  enter();
  advance();
  first_ = true;
}

bool Reader::next_element() {
  skip_space();
  if (at_end()) fail("EOF while parsing a list");
  if (first_) {
    first_ = false;
  } else if (current() == ',') {
    advance();
    skip_space();
    if (at_end()) fail("EOF while parsing a value");
    if (current() == ']') fail("trailing comma");
    // Only a closing bracket is ruled out here; whether a value really follows shows when the
    // caller reads it.
    return true;
  } else if (current() != ']') {
    advance();
    fail("expected `,` or `]`");
  }
  if (current() == ']') {
    advance();
    leave();
    return false;
  }
  return true;
}

// Skipped values are still checked for syntax, and strings for UTF-8, but numbers are not checked
// for range: 1e999 can be skipped although read_f64() refuses it.
void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null: read_null(); break;
    case Kind::Bool: read_bool(); break;
    case Kind::String: scan_string(); break;
    case Kind::Number: {
      bool integral = false;
      scan_number(integral);
      break;
    }
    case Kind::Array:
      begin_array();
      while (next_element()) skip_value();
      break;
    case Kind::Object: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      break;
    }
  }
}

// To be called after the outermost value; without it the rest of a text such as "1 2" would go
// unnoticed.
void Reader::finish() {
  skip_space();
  if (!at_end()) {
    advance();
    fail("trailing characters");
  }
}

// Consumes a scalar whole, so the error position lies behind it, but only the opening bracket of a
// container. If the value is itself malformed, that error is thrown instead of the type mismatch.
std::string Reader::describe_next() {
  switch (peek()) {
    case Kind::Null: expect_literal("null"); return "null";
    case Kind::Bool: {
      bool value = current() == 't';
      expect_literal(value ? "true" : "false");
      return value ? "boolean `true`" : "boolean `false`";
    }
    case Kind::String: return "string " + quoted(scan_string());
    case Kind::Number: {
      bool integral = false;
      std::string digits(scan_number(integral));
      return (integral ? "integer `" : "floating point `") + digits + "`";
    }
    case Kind::Array: advance(); return "sequence";
    case Kind::Object: advance(); return "map";
  }
  return "value";
}

// Does not return. read_bool() on 12 gives "invalid type: integer `12`, expected a boolean".
void Reader::fail_type(std::string_view expected) {
  std::string unexpected = describe_next();
  fail("invalid type: " + unexpected + ", expected " + std::string(expected));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and bytes from
    // F5 up would lie beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte needed is at i + extra, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (i + extra >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses values spelled with more bytes than they need, such as E0 80 80 for zero, and those
    // above the Unicode range.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // Surrogates are no characters in UTF-8: ED A0 80 decodes to 0xD800 and fails here.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace zv::json
