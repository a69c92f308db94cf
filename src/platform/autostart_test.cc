#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zv::platform {
namespace {

class Autostart : public testing::TempHome {
 protected:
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
  EXPECT_EQ(installed_autostart_entry(), autostart_entry(kProgram));
  EXPECT_NE(autostart_entry(kProgram).find(" --hidden"), std::string::npos);
  ASSERT_TRUE(enable_autostart(kProgram));  // again: still one entry
  ASSERT_TRUE(disable_autostart());
  EXPECT_EQ(*autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart());  // nothing to remove is no failure
}

#ifdef _WIN32
TEST_F(Autostart, TheRunValueQuotesTheProgramPath) {
  EXPECT_EQ(autostart_entry(kProgram), "\"C:\\Program Files\\Zornivel Ї\\ZornivelLauncher.exe\" --hidden");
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
  const std::vector<Case> cases = {
      {"/home/a b/L", R"(Exec="/home/a b/L" --hidden)"},
      {"/home/$x/`y`/\"z\"", R"(Exec="/home/\\$x/\\`y\\`/\\"z\\"" --hidden)"},
      {"/home/back\\slash", R"(Exec="/home/back\\\\slash" --hidden)"},
      {"/home/100%/L", R"(Exec="/home/100%%/L" --hidden)"},
  };
  for (const Case& c : cases) {
    std::string entry = autostart_entry(c.path);
    EXPECT_NE(entry.find(c.exec + "\n"), std::string::npos) << entry;
  }
}
#endif

}  // namespace
}  // namespace zv::platform
