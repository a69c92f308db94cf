#include "game/client_files.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zv {
namespace {

using ClientFiles = testing::TempHome;

TEST_F(ClientFiles, AReplacedFileKeepsThePermissionBitsTheClientGaveIt) {
  const fs::path file = write("localconfig.vdf", "old");
  fs::permissions(file, fs::perms(0644), fs::perm_options::replace);

  ASSERT_FALSE(replace_through_temp(file, "new"));

  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(client_temp_path(file)));
}

}  // namespace
}  // namespace zv
