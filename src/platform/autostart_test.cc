#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zv::platform {
namespace {

class Autostart : public testing::TempHome {};

TEST_F(Autostart, WritesAndRemovesTheSessionEntryWithHidden) {
  EXPECT_EQ(*autostart_enabled(), false);
  ASSERT_TRUE(enable_autostart("/opt/zornivel/ZornivelLauncher"));
  EXPECT_EQ(autostart_entry_path(), root() / "home/.config/autostart/zornivel-launcher.desktop");
  EXPECT_EQ(*autostart_enabled(), true);
  std::string entry = slurp(autostart_entry_path());
  EXPECT_NE(entry.find("Exec=\"/opt/zornivel/ZornivelLauncher\" --hidden\n"), std::string::npos) << entry;
  ASSERT_TRUE(enable_autostart("/opt/zornivel/ZornivelLauncher"));  // again: still one entry
  ASSERT_TRUE(disable_autostart());
  EXPECT_EQ(*autostart_enabled(), false);
  EXPECT_TRUE(disable_autostart());  // nothing to remove is no failure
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

}  // namespace
}  // namespace zv::platform
