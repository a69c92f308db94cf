#include "release/relative_path.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(RelativePath, SafeOnlyForOrdinaryNamesBelowTheFolder) {
  struct Case {
    std::string_view path;
    bool safe;
  } cases[] = {
      {"a/b", true},
      {R"(a\b)", true},
      {"...", false},
      {"a/.x", true},
      {"Озвучка/файл гри.txt", true},
      {"a/...b/c", true},
      {"", false},
      {"/a", false},
      {R"(\a)", false},
      {"a//b", false},
      {R"(a\\b)", false},
      {"a/", false},
      {R"(a\)", false},
      {"a/./b", false},
      {"a/../b", false},
      {R"(a\..\b)", false},
      {"..", false},
      {".", false},
      {"C:x", false},
      {"a/b:c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

// Names that Windows reads otherwise than they are written are refused on
// every system, so one release installs alike everywhere.
TEST(RelativePath, RefusesNamesWindowsReadsOtherwise) {
  struct Case {
    std::string_view path;
    bool safe;
  } cases[] = {
      // drive letters, drive-relative paths, streams, the long-path and device prefixes
      {"C:", false},
      {"C:game.exe", false},
      {R"(C:\Windows)", false},
      {"bin/game.exe:stream", false},
      {R"(\\?\C:\x)", false},
      {R"(\\.\PhysicalDrive0)", false},
      {"//server/share/x", false},
      {R"(\\server\share\x)", false},
      // names that end in a dot or a blank lose it on Windows
      {"a./b", false},
      {"a/b.", false},
      {"a /b", false},
      {"a/b ", false},
      {".. /x", false},
      {"../x", false},
      {"..../x", false},
      {"a.b/c d", true},
      {" a/b", true},
      {".hidden", true},
      // device names in any case, alone or before a dot, at any depth
      {"CON", false},
      {"con", false},
      {"a/Nul", false},
      {"nul.txt", false},
      {"NUL.tar.gz", false},
      {"aux /x", false},
      {"com1", false},
      {"LPT9.log", false},
      {"COM0", false},
      {"com\u00B9", false},
      {"lpt\u00B3.txt", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"console", true},
      {"con-tent/x", true},
      {"com10", true},
      {"lpt", true},
      {"nul_/x", true},
      {"a/connul.txt", true},
      // characters no Windows name may hold
      {"a<b", false},
      {"a>b", false},
      {R"(a"b)", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\tb", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

TEST(RelativePath, JoinSplitsAtEitherSeparator) {
  const std::filesystem::path g = "/games/w3";
  struct Case {
    std::string_view relative;
    std::string_view joined;
  } cases[] = {
      {"content/content0/a.w3speech", "/games/w3/content/content0/a.w3speech"},
      {R"(content\content0\a.w3speech)", "/games/w3/content/content0/a.w3speech"},
      {"content//content0/a.w3speech", "/games/w3/content/content0/a.w3speech"},
      {R"(content/\content0\/a.w3speech)", "/games/w3/content/content0/a.w3speech"},
      {"mods/", "/games/w3/mods/"},
      {"", "/games/w3/"},
      {"Озвучка гри.txt", "/games/w3/Озвучка гри.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_relative(g, c.relative).generic_string(), c.joined) << c.relative;
  EXPECT_EQ(join_relative("/games/w3/", "a/b").generic_string(), "/games/w3/a/b");
}

}  // namespace
}  // namespace zv
