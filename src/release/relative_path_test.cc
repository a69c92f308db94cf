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
      {"...", true},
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
