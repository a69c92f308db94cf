#include "game/vdf.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(VdfTree, RecordsKeysValuesAndOffsets) {
  const std::string text = "\xEF\xBB\xBF// comment \"x\"\n\"A\"\n{\n\t\"k\\\"q\"\t\t\"v\\\\w\\n\"\n\t\"b\" { }\n}\n";
  auto tree = parse_vdf_tree(text);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 1u);
  const VdfNode& a = (*tree)[0];
  EXPECT_EQ(a.key, "A");
  EXPECT_EQ(text[a.key_start], '"');
  EXPECT_EQ(a.key_start, text.find("\"A\""));
  EXPECT_EQ(a.end, text.rfind('}'));
  ASSERT_TRUE(a.children());
  ASSERT_EQ(a.children()->size(), 2u);
  const VdfNode& k = (*a.children())[0];
  EXPECT_EQ(k.key, "k\"q");  // the escaped quote is kept, its backslash dropped
  EXPECT_EQ(k.key_start, text.find("\"k\\\""));
  ASSERT_TRUE(k.text());
  EXPECT_EQ(*k.text(), "v\\wn");
  EXPECT_EQ(k.end, text.find("\"\n\t\"b\""));
  const VdfNode& b = (*a.children())[1];
  ASSERT_TRUE(b.children());
  EXPECT_TRUE(b.children()->empty());
  EXPECT_EQ(b.end, text.find("}\n}"));
}

TEST(VdfTree, KeepsRepeatedKeysInOrder) {
  auto tree = parse_vdf_tree(R"("a" "1" "A" "2" "a" { "x" "3" })");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 3u);
  EXPECT_EQ(*(*tree)[0].text(), "1");
  EXPECT_EQ(*(*tree)[1].text(), "2");
  EXPECT_TRUE((*tree)[2].children());
}

TEST(VdfTree, AcceptsOnlyTheWholeGrammar) {
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"", true},
      {" \t\r\n\f", true},
      {"// only a comment", true},
      {"\"a\" \"b\" // trailing comment without a line feed", true},
      {"\"a\"//c\n\"b\"", true},
      {"\"a\" {}", true},
      {"\xEF\xBB\xBF\"a\" \"b\"", true},
      {"\"a\" \"b\"\v", false},  // vertical tab is no space
      {"\"a\" b", false},        // unquoted token
      {"a \"b\"", false},
      {"\"a\" \"b\" [$WIN32]", false},    // conditional suffix
      {"\"a\" { \"k\" }", false},         // key without a value before the brace
      {"\"a\"", false},                   // key at the end of the text
      {"\"a\" {", false},                 // block never closed
      {"}", false},                       // closing brace at the top level
      {"\"a\" \"b", false},               // no closing quote
      {"\"a\" \"b\\", false},             // backslash as the last byte
      {"\"a\" \"\xC3\"", false},          // not UTF-8
      {"\"a\" \"\xED\xA0\x80\"", false},  // encoded surrogate
      {"\"\xD0\x90\" \"\xE2\x80\x94\"", true},
      {"/ \"a\" \"b\"", false},
      {"\xEF\xBB", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_vdf_tree(c.text).has_value(), c.parses) << c.text;
}

TEST(VdfTree, RefusesNestingBeyondTheBound) {
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "\"k\" {";
    return text + std::string(depth, '}');
  };
  EXPECT_TRUE(parse_vdf_tree(nested(kMaxVdfDepth)));
  EXPECT_FALSE(parse_vdf_tree(nested(kMaxVdfDepth + 1)));
  EXPECT_FALSE(parse_vdf_tree(nested(1'000'000)));  // an error, not a stack overflow
}

TEST(TextInsertions, KeepEveryByteAndOrderEqualOffsetsInReverse) {
  EXPECT_EQ(apply_text_insertions("abcd", {{1, "X"}, {3, "Y"}, {1, "Z"}, {4, "E"}, {0, "S"}}), "SaZXbcYdE");
  EXPECT_EQ(apply_text_insertions("abc", {}), "abc");
  EXPECT_EQ(apply_text_insertions("", {{0, "x"}}), "x");
}

TEST(LineIndent, TakesTheSpacesAndTabsOpeningTheLine) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::string_view indent;
    std::size_t insert_point;
  };
  const Case cases[] = {
      {"\t\t}", 2, "\t\t", 0},
      {"a\n \t }", 5, " \t ", 2},
      {"a\n\t\"k\" }", 7, "\t", 7},  // text before the offset: insert at the offset
      {"a\r\n\t\t\t}", 6, "\t\t\t", 3},
      {"}", 0, "", 0},
      {"a\n\t\t\tx", 3, "\t", 2},  // only the run before the offset counts
      {"a\n", 2, "", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_indent(c.text, c.offset), c.indent) << c.text;
    EXPECT_EQ(line_insert_point(c.text, c.offset), c.insert_point) << c.text;
  }
}

}  // namespace
}  // namespace zv
