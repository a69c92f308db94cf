/*
 * Takes the start-up entry through its whole life on both platforms: absent, written, written
 * again, removed, removed again. The remaining tests check the text built for a path, with
 * escaping and refusals covered only off Windows. The fixture removes the entry after each test,
 * so none starts with another's entry in place.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_home.h"

namespace zv::platform {
namespace {

class Autostart : public testing::TempHome {
 protected:
  // Removal comes before the base class's teardown, while the entry is still looked up under this
  // test's home; on Windows it is a Run value, outside any folder.
  void TearDown() override {
    (void)disable_autostart();
    TempHome::TearDown();
  }
};

#ifdef _WIN32
const std::filesystem::path kProgram = LR"(C:\Program Files\Zornivel Ї\ZornivelLauncher.exe)";
#else
const std::filesystem::path kProgram = "/opt/zornivel/ZornivelLauncher";
#endif

TEST_F(Autostart, WritesAndRemovesTheSessionEntryWithHidden) {
  ASSERT_TRUE(disable_autostart());
  EXPECT_EQ(*autostart_enabled(), false);
  EXPECT_EQ(installed_autostart_entry(), std::nullopt);
  ASSERT_TRUE(enable_autostart(kProgram));
  EXPECT_EQ(*autostart_enabled(), true);
  Result<std::string> entry = autostart_entry(kProgram);
  ASSERT_TRUE(entry);
  EXPECT_EQ(installed_autostart_entry(), *entry);
  EXPECT_NE(entry->find(" --hidden"), std::string::npos);
  ASSERT_TRUE(enable_autostart(kProgram));  // again: still one entry
  ASSERT_TRUE(disable_autostart());
  EXPECT_EQ(*autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart());  // nothing to remove is no failure
}

#ifdef _WIN32
TEST_F(Autostart, TheRunValueQuotesTheProgramPath) {
  EXPECT_EQ(*autostart_entry(kProgram), "\"C:\\Program Files\\Zornivel Ї\\ZornivelLauncher.exe\" --hidden");
}
#else
TEST_F(Autostart, TheEntryLiesInTheAutostartFolder) {
  ASSERT_TRUE(enable_autostart(kProgram));
  EXPECT_EQ(autostart_entry_path(), root() / "home/.config/autostart/zornivel-launcher.desktop");
  std::string entry = slurp(autostart_entry_path());
  EXPECT_NE(entry.find("Exec=\"/opt/zornivel/ZornivelLauncher\" --hidden\n"), std::string::npos) << entry;
}

TEST_F(Autostart, QuotesTheProgramPathForTheExecKey) {
  struct Case {
    std::string path, exec;
  };
  // Two escapings stack up. Quoting for Exec turns `$` into `\$`, then the file's string escaping
  // doubles the backslash, giving `\\$`; a single backslash becomes two, then four. A percent sign
  // is doubled because Exec uses it for field codes.
  const std::vector<Case> cases = {
      {"/home/a b/L", R"(Exec="/home/a b/L" --hidden)"},
      {"/home/$x/`y`/\"z\"", R"(Exec="/home/\\$x/\\`y\\`/\\"z\\"" --hidden)"},
      {"/home/back\\slash", R"(Exec="/home/back\\\\slash" --hidden)"},
      {"/home/100%/L", R"(Exec="/home/100%%/L" --hidden)"},
      {"/home/a\nExec=/bin/evil/L", R"(Exec="/home/a\nExec=/bin/evil/L" --hidden)"},
      {"/home/tab\there\r/L", R"(Exec="/home/tab\there\r/L" --hidden)"},
      {"/home/Олег/L", R"(Exec="/home/Олег/L" --hidden)"},
  };
  for (const Case& c : cases) {
    Result<std::string> entry = autostart_entry(c.path);
    ASSERT_TRUE(entry) << c.path << ": " << entry.error();
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
    // A line feed copied raw from the path would make a seventh line and could pass for a key of
    // its own.
    EXPECT_EQ(std::count(entry->begin(), entry->end(), '\n'), 6) << "one line per key: " << *entry;
  }
}

// Bell and DEL are control characters outside the permitted tab and line ends; `\xe9` followed by
// `/` is not valid UTF-8.
TEST_F(Autostart, WritesNoEntryForAPathTheEntryCannotHold) {
  for (std::string path : {"/home/bell\x07/L", "/home/del\x7f/L", "/home/latin1-\xe9/L"}) {
    Result<std::string> entry = autostart_entry(path);
    ASSERT_FALSE(entry) << path;
    EXPECT_NE(entry.error().find("cannot be written into the start-up entry"), std::string::npos) << entry.error();
    EXPECT_FALSE(enable_autostart(path));
    EXPECT_EQ(*autostart_enabled(), false) << path;
  }
}

#endif

}  // namespace
}  // namespace zv::platform
