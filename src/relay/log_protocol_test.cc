/*
 * Checks the log protocol with tables: each case pairs an input with the exact result, and a loop
 * runs them through one function. The tables cover line cutting, line ids, version words and whole
 * marked lines, with the weight on the limits and on input that must be refused. Small helpers
 * build the expected events, which compare field by field.
 */
#include "relay/log_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv {
namespace {

using Kind = RelayEvent::Kind;

RelayEvent vote(std::string id, bool like, std::string version) { return {Kind::Vote, id, like, version}; }
RelayEvent line(std::string id) { return {Kind::Line, id, false, ""}; }
// A default event is the ready event, with no id, no like and an empty version.
const RelayEvent kReady{};

// A feed at the end leaves one more empty line, so "\n\n" gives three. Carriage returns go only
// from a line's end: "a\rb\r" keeps the inner one. The bytes ff and fe each become one U+FFFD.
TEST(LogLines, CutAtLineFeedsWithoutTrailingCarriageReturns) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"\n\n", {"", "", ""}},
      {"a\r\nb\r\r\n", {"a", "b", ""}},
      {"a\rb\r", {"a\rb"}},
      {"ok \xff\xfe end\nnext", {"ok \xef\xbf\xbd\xef\xbf\xbd end", "next"}},
      {"\xd0\x93\xd1\x80\xd0\xb0", {"\xd0\x93\xd1\x80\xd0\xb0"}},
  };
  for (const Case& c : cases) {
    LogLineCursor cursor{c.bytes};
    std::vector<std::string> got;
    while (auto text = next_log_line(cursor)) got.push_back(*text);
    EXPECT_EQ(got, c.lines) << c.bytes;
    // The cursor stays finished: asking again after the end gives nothing rather than another
    // empty line.
    EXPECT_FALSE(next_log_line(cursor));
  }
}

// Neighbouring lengths pin the limits: 16 hex digits pass and 17 do not, 37 characters after "mv_"
// pass and 38 do not. The Arabic digit and the accented letter are refused because the checks take
// single ASCII bytes.
TEST(LogLines, LineIdCheck) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"0x1", true},
      {"0X1a", true},
      {"0xDEADbeef", true},
      {"0x0123456789abcdef", true},
      {"0x0123456789abcdef0", false},
      {"0x", false},
      {"0xg", false},
      {"0x1 ", false},
      {"1x1", false},
      {"mv_a", true},
      {"mv_intro_2", true},
      {"mv_" + std::string(37, 'z'), true},
      {"mv_" + std::string(38, 'z'), false},
      {"mv_", false},
      {"mv_Line", false},
      {"mv_a-b", false},
      {"MV_a", false},
      {"mv_\xc3\xa9", false},
      {"0x\xd9\xa1", false},
      {"", false},
      {"ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_line_id(c.id), c.valid) << c.id;
}

// Only one lower-case "v" is dropped, so "vv2" keeps its second and "V2" stays whole. The limit of
// 32 counts what is left after that.
TEST(LogLines, VersionToken) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> version;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"v1.2.3", "1.2.3"},
      {"1.2.3", "1.2.3"},
      {"vv2", "v2"},
      {"V2", "V2"},
      {"v", std::nullopt},
      {"v" + std::string(32, '9'), std::string(32, '9')},
      {"v" + std::string(33, '9'), std::nullopt},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(33, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> token;
    // The view points into the case's own string, which outlives the call.
    if (c.token) token = *c.token;
    EXPECT_EQ(parse_version_token(token), c.version) << c.token.value_or("<none>");
  }
}

// Text before the marker is ignored, and a second marker is just another word. A version that is
// too long leaves the vote in place with an empty version, while a bad sign or id drops the line.
TEST(LogLines, ModLines) {
  struct Case {
    std::string line;
    std::optional<RelayEvent> event;
  } cases[] = {
      {"[zornivel] READY", kReady},
      {"[zornivel] READY 0.9 whatever", kReady},
      {"[zornivel]READY", kReady},
      {"[12:00:01] Script: [zornivel] READY", kReady},
      {"noise [zornivel] READY [zornivel] VOTE 0x1 +1", kReady},
      {"[zornivel] LINE 0x2 [zornivel] READY", line("0x2")},
      {"[zornivel] VOTE 0x1A +1 v1.2.3", vote("0x1A", true, "1.2.3")},
      {"[zornivel] VOTE 0x1A -1 v1.2.3", vote("0x1A", false, "1.2.3")},
      {"[zornivel] VOTE mv_intro +1", vote("mv_intro", true, "")},
      {"[zornivel] VOTE 0x1 +1 v1 extra tokens here", vote("0x1", true, "1")},
      {"[zornivel] VOTE 0x1 -1 v" + std::string(33, '1'), vote("0x1", false, "")},
      {"[zornivel]\tVOTE  0x1\t+1   v2 ", vote("0x1", true, "2")},
      {"[zornivel]\xc2\xa0VOTE\xe2\x80\x83"
       "0x1\xe3\x80\x80+1\xe2\x80\xa8v3\xc2\x85",
       vote("0x1", true, "3")},
      {"[zornivel] VOTE 0x1 +1\xe2\x80\x8bv3", std::nullopt},  // U+200B is no white space
      {"[zornivel] VOTE 0x1 +2", std::nullopt},
      {"[zornivel] VOTE 0x1 +", std::nullopt},
      {"[zornivel] VOTE 0x1 1", std::nullopt},
      {"[zornivel] VOTE 0x1 +1x", std::nullopt},
      {"[zornivel] VOTE 0x1", std::nullopt},
      {"[zornivel] VOTE 0x" + std::string(17, '1') + " +1", std::nullopt},
      {"[zornivel] VOTE mv_Line +1", std::nullopt},
      {"[zornivel] LINE mv_line_3", line("mv_line_3")},
      {"[zornivel] LINE 0x5 and more", line("0x5")},
      {"[zornivel] LINE", std::nullopt},
      {"[zornivel] LINE mv_", std::nullopt},
      {"[zornivel] ready", std::nullopt},
      {"[zornivel] READYX", std::nullopt},
      {"[zornivel] HELLO 0x1", std::nullopt},
      {"[Zornivel] READY", std::nullopt},
      {"[zornivel]", std::nullopt},
      {"[zornivel] \t ", std::nullopt},
      {"READY", std::nullopt},
      {"", std::nullopt},
      {"[zornivel] VOTE 0x1 +1 v\xef\xbf\xbd", vote("0x1", true, "\xef\xbf\xbd")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_relay_line(c.line), c.event) << c.line;
}

}  // namespace
}  // namespace zv
