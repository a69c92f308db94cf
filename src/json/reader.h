// The strict JSON reader that every record the launcher stores or receives goes
// through. It is a pull parser: a record reader asks for the value it expects,
// so faults are found where they stand and reported the way the stored files'
// format has always reported them: "<what> at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::json {

// A fault in a document. what() is the whole text, position included.
class Error : public std::runtime_error {
 public:
  Error(std::string description, std::size_t line, std::size_t column);
  const std::string& description() const { return description_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::string description_;
  std::size_t line_;
  std::size_t column_;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  explicit Reader(std::string_view text);

  // The kind of the next value; faults on a missing or malformed value.
  Kind peek();

  void read_null();
  bool read_bool();
  std::string read_string();
  // Integers written without fraction or exponent, within the type's range.
  std::uint64_t read_u64();
  std::uint32_t read_u32();
  std::int64_t read_i64();
  double read_f64();

  // Objects: begin_object(), then next_key() until it answers false.
  void begin_object();
  bool next_key(std::string& key);
  // Arrays: begin_array(), then next_element() until it answers false.
  void begin_array();
  bool next_element();

  // Reads and drops one well-formed value of any kind.
  void skip_value();
  // After the document's one value only space, tab, CR and LF may follow.
  void finish();

  // Refuses the next value as not what the record expects: "invalid type:
  // <the value>, expected <expected>". Consumes a scalar to describe it.
  [[noreturn]] void fail_type(std::string_view expected);
  [[noreturn]] void fail(std::string description) const;

 private:
  enum class Container { Object, Array };

  void skip_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void advance();
  void expect_literal(std::string_view word);
  std::string_view scan_number(bool& integral);
  std::string scan_string();
  void append_escape(std::string& out);
  std::uint32_t read_hex4();
  void enter();
  void leave() { --depth_; }
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int depth_ = 0;
  // Whether the container just opened still waits for its first entry.
  bool first_ = false;
};

// Checks that bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zv::json
