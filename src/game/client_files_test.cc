#include "game/client_files.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zv {
namespace {

using ClientFiles = testing::TempHome;

TEST_F(ClientFiles, AReplacedFileKeepsThePermissionBitsTheClientGaveIt) {
  struct Case {
    fs::perms given;
    fs::perms kept;
  } cases[] = {
#ifdef _WIN32
      // Windows keeps one of the bits, whether the file may be written, and
      // reports it for everyone.
      {fs::perms(0644), fs::perms(0666)},
#else
      {fs::perms(0644), fs::perms(0644)},
#endif
      {fs::perms(0444), fs::perms(0444)},
  };
  for (const Case& c : cases) {
    const fs::path file = write("localconfig.vdf", "old");
    fs::permissions(file, c.given, fs::perm_options::replace);

    EXPECT_FALSE(replace_through_temp(file, "new")) << static_cast<int>(c.given);

    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), c.kept);
    EXPECT_FALSE(fs::exists(client_temp_path(file)));
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace zv
