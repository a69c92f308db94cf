/*
 * Checks UTF-8 repair, conversion both ways and lower case against exact bytes.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// A truncated sequence counts once with its valid trail bytes, so F0 9F gives one U+FFFD. ED A0 80
// gives three, because A0 may not follow ED and neither trail byte can start a sequence.
TEST(Unicode, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\x28", "\xEF\xBF\xBD("},
      {"a\xF0\x9F", "a\xEF\xBF\xBD"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Ї\xF0\x9F\x98\x80", "Ї\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(utf8_from_utf16(u"a\xD800"), "a\xEF\xBF\xBD");
}

TEST(Unicode, LowersFully) {
  EXPECT_EQ(unicode_lower("D:/Ігри/SteamApps/WITCHER3.EXE"), "d:/ігри/steamapps/witcher3.exe");
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // İ lowers to two characters
  EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace
}  // namespace zv
