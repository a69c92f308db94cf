#include "base/ascii.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ignoring_ascii_case("LaunchOptions", "launchoptions"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
  EXPECT_FALSE(equals_ignoring_ascii_case("apps", "app"));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by the case bit only
  EXPECT_EQ(ascii_lower("SteamApps\xC3\x84"), "steamapps\xC3\x84");
}

}  // namespace
}  // namespace zv
