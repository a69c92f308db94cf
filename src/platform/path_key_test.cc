/*
 * Checks which spellings of a path get the same path_key and which must not. Each platform has its
 * own table of pairs, where only the equality of the two keys counts; the Linux test also pins
 * down the key's text.
 */
#include <gtest/gtest.h>

#include "platform/files.h"

namespace zv::platform {
namespace {

struct KeyCase {
  std::filesystem::path a;
  std::filesystem::path b;
  bool same;
};

void expect_keys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.same) << c.a.string() << " | " << c.b.string();
  }
}

#ifdef _WIN32
// Letter case, slash direction, a trailing separator and the `\\?\` prefix make no difference
// here, and case is ignored beyond ASCII too.
TEST(PathKey, WindowsNamesCompareAsTheFileSystemDoes) {
  expect_keys({
      {LR"(C:\Games\W3)", L"c:/games/w3", true},
      {LR"(C:\Games\W3\)", LR"(C:\Games\W3)", true},
      {LR"(C:\Games\.\mods\..\W3)", LR"(C:\GAMES\W3)", true},
      {LR"(\\?\C:\Games\W3)", LR"(c:\games\w3)", true},
      {LR"(\\?\UNC\server\share\W3)", LR"(\\SERVER\share\w3)", true},
      {L"C:\\\u0406\u0433\u0440\u0438\\\u0412\u0456\u0434\u044c\u043c\u0430\u043a",  // Ігри\Відьмак
       L"c:\\\u0456\u0433\u0440\u0438\\\u0412\u0406\u0414\u042c\u041c\u0410\u041a", true},
      {LR"(C:\)", L"c:/", true},
      // a drive-relative path is another path than the one from the root
      {L"C:W3", LR"(C:\W3)", false},
      {LR"(\W3)", LR"(C:\W3)", false},
      {LR"(C:\W3)", LR"(D:\W3)", false},
      {LR"(C:\W3\a)", LR"(C:\W3\b)", false},
  });
}
#else
// A trailing slash counts here: `/games/w3/.` normalises to `/games/w3/`, but `/games/w3/.hidden`
// and `/games/w3/.hidden/` stay apart. `..name` is an ordinary name and takes no parent away.
TEST(PathKey, LinuxNamesKeepTheirLetterCase) {
  expect_keys({
      {"/games/w3", "/games/./mods/../w3", true},
      {"/games/w3", "/games//w3", true},
      {"/games/w3/", "/games/w3/.", true},
      {"games/w3", "./games/w3", true},
      {"/games/w3/.hidden", "/games/w3/.hidden/", false},
      {"/games/w3/..name", "/games/..name", false},
      {"/games/W3", "/games/w3", false},
      {"/games/w3/a", "/games/w3/b", false},
  });
  // The key is the lexically normal path itself: `/games//w3/./a/../b/` gives `/games/w3/b/`.
  for (const char* text : {"/games/w3", "/games//w3/./a/../b/", "a/./b", "../a", "", "/", "a/.hidden/..x"}) {
    EXPECT_EQ(path_key(text), std::filesystem::path(text).lexically_normal().native()) << text;
  }
}
#endif

}  // namespace
}  // namespace zv::platform
