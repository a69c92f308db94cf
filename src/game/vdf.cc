/*
 * Parses quoted-key text into a tree of entries with byte offsets, and edits such text by splicing
 * pieces in at offsets. The parser descends recursively with a single cursor: each helper leaves
 * it on the closing quote or brace, and the entry loop records that place and steps past it. A
 * failure at any depth travels up as false or nullopt, so a half-built tree is not handed out. The
 * line helpers use the same offsets to find an entry's indent and the place for a new line.
 */
#include "game/vdf.h"

#include <algorithm>
#include <cassert>

#include "json/reader.h"

namespace zv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_vdf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One pass over the text; every step moves `pos` forward, so parsing is linear.
class VdfParser {
 public:
  explicit VdfParser(std::string_view text) : text_(text) {}

  std::optional<std::vector<VdfNode>> parse() {
    // The mark is stepped over, not cut off, so offsets still count from the first byte of the
    // caller's text; the first entry then starts at 3 or later.
    if (text_.starts_with(kBom)) pos_ = kBom.size();
    std::vector<VdfNode> nodes;
    if (!parse_entries(nodes, 0)) return std::nullopt;
    return nodes;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end()) {
      if (is_vdf_space(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const std::size_t line_end = text_.find('\n', pos_);
        pos_ = line_end == std::string_view::npos ? text_.size() : line_end;
      } else {
        return;
      }
    }
  }

  // At an opening quote: the string up to the closing quote, which `pos_` is
  // left on. A backslash takes the next byte as it is.
  std::optional<std::string> read_string() {
    if (at_end() || text_[pos_] != '"') return std::nullopt;
    std::string out;
    for (++pos_; !at_end(); ++pos_) {
      char c = text_[pos_];
      // Validity is judged on the resolved string, after the backslashes are dropped.
      if (c == '"') return json::is_valid_utf8(out) ? std::optional(std::move(out)) : std::nullopt;
      if (c == '\\') {
        // This step lands on the escaped byte and the loop's own step then passes it, so an
        // escaped quote does not end the string, and `\n` yields the letter n.
        if (++pos_ == text_.size()) return std::nullopt;
        c = text_[pos_];
      }
      out.push_back(c);
    }
    return std::nullopt;
  }

  // Entries up to the end of the text (depth 0) or the block's closing brace,
  // which `pos_` is left on.
  bool parse_entries(std::vector<VdfNode>& nodes, int depth) {
    for (;;) {
      skip_space();
      if (at_end()) return depth == 0;
      if (text_[pos_] == '}') return depth > 0;
      VdfNode node;
      node.key_start = pos_;
      auto key = read_string();
      if (!key) return false;
      node.key = std::move(*key);
      ++pos_;
      skip_space();
      if (at_end()) return false;
      if (text_[pos_] == '{') {
        // Refused before recursing: a block at depth 100 parses, one at 101 fails, which bounds
        // the stack whatever the input.
        if (depth + 1 > kMaxVdfDepth) return false;
        ++pos_;
        std::vector<VdfNode> children;
        if (!parse_entries(children, depth + 1)) return false;
        node.value = std::move(children);
      } else {
        auto value = read_string();
        if (!value) return false;
        node.value = std::move(*value);
      }
      node.end = pos_++;
      nodes.push_back(std::move(node));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::size_t line_start(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  // The search begins one byte before the offset, so a line feed at the offset counts as the end
  // of its own line. Offset 0 has returned already, since 0 - 1 would wrap round.
  const std::size_t feed = text.rfind('\n', offset - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

bool is_indent(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::vector<VdfNode>> parse_vdf_tree(std::string_view text) { return VdfParser(text).parse(); }

std::string apply_text_insertions(std::string_view text, std::vector<TextInsertion> insertions) {
  // Working from the highest offset down keeps the remaining offsets valid, as each insertion
  // shifts only the bytes behind it. With X then Z both at 1, "abcd" becomes "aXbcd" and then
  // "aZXbcd".
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const TextInsertion& a, const TextInsertion& b) { return a.offset > b.offset; });
  std::string out(text);
  for (const TextInsertion& insertion : insertions) {
    assert(insertion.offset <= text.size());
    out.insert(insertion.offset, insertion.text);
  }
  return out;
}

std::string line_indent(std::string_view text, std::size_t offset) {
  std::size_t end = line_start(text, offset);
  const std::size_t start = end;
  while (end < offset && end < text.size() && is_indent(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

std::size_t line_insert_point(std::string_view text, std::size_t offset) {
  const std::size_t start = line_start(text, offset);
  const bool only_indent = std::all_of(text.begin() + start, text.begin() + offset, is_indent);
  return only_indent ? start : offset;
}

}  // namespace zv
