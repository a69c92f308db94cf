// Valve's KeyValues text (localconfig.vdf and its kin) parsed into a tree that
// records where each entry lies in the text, so the file can be edited by
// inserting text at those offsets and every other byte stays as written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv {

struct VdfNode {
  std::string key;                                        // escapes resolved
  std::size_t key_start = 0;                              // offset of the key's opening quote
  std::variant<std::string, std::vector<VdfNode>> value;  // a text or a block
  std::size_t end = 0;                                    // offset of the value's closing quote or brace

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const std::vector<VdfNode>* children() const { return std::get_if<std::vector<VdfNode>>(&value); }
};

// Blocks nested deeper than this make the text unparsable: real files stay far
// below it, and the bound keeps the parser's and the tree's recursion shallow.
inline constexpr int kMaxVdfDepth = 100;

// The top-level entries of a whole text (a leading UTF-8 byte-order mark is
// skipped), or nothing when any part of it breaks the grammar: only quoted
// keys and values, `{ }` blocks, white space and `//` line comments.
std::optional<std::vector<VdfNode>> parse_vdf_tree(std::string_view text);

// Text to insert at a byte offset of the unedited text.
struct TextInsertion {
  std::size_t offset = 0;
  std::string text;
};

// The text with every insertion made at its offset into the unedited text.
// Insertions at one offset end up in the reverse of their listed order.
std::string apply_text_insertions(std::string_view text, std::vector<TextInsertion> insertions);

// The spaces and tabs that open the line holding `offset`, up to the offset.
std::string line_indent(std::string_view text, std::size_t offset);

// Where a new line goes before `offset`: the line's start when only spaces and
// tabs precede the offset on its line, otherwise the offset itself.
std::size_t line_insert_point(std::string_view text, std::size_t offset);

}  // namespace zv
