#include "shell/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace zv {
namespace {

using Files = testing::TempHome;

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/d/config.json", "/d/config.zornivel-tmp"},
      {"/d/input.settings", "/d/input.zornivel-tmp"},
      {"/d/.zornivel-hash.json", "/d/.zornivel-hash.zornivel-tmp"},
      {"/d/.hidden", "/d/.hidden.zornivel-tmp"},
      {"/d/README", "/d/README.zornivel-tmp"},
      {"/d/a.b.c", "/d/a.b.zornivel-tmp"},
      {"/d/name.", "/d/name.zornivel-tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

TEST_F(Files, AtomicWriteCreatesFoldersAndReplacesTheTarget) {
  fs::path target = root() / "a/b/config.json";
  ASSERT_FALSE(write_atomic(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  ASSERT_FALSE(write_atomic(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_FALSE(fs::exists(root() / "a/b/config.zornivel-tmp"));
}

TEST_F(Files, FailedRenameKeepsTheOldContentAndTheTemporaryFile) {
  fs::path target = write("d/config.json", "old");
  // A folder in the way of the rename makes it fail after the temporary write.
  fs::remove(target);
  fs::create_directories(target / "inner");
  EXPECT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(slurp(root() / "d/config.zornivel-tmp"), "new");
  fs::remove_all(target);
  ASSERT_FALSE(write_atomic(target, "newer"));
  EXPECT_EQ(slurp(target), "newer");
  EXPECT_FALSE(fs::exists(root() / "d/config.zornivel-tmp"));
}

TEST_F(Files, FailedFolderCreationWritesNothing) {
  write("blocker", "a file where a folder should be");
  EXPECT_TRUE(write_atomic(root() / "blocker/config.json", "x"));
}

TEST_F(Files, FoldersFollowTheXdgFolders) {
  EXPECT_EQ(app_data_dir(), root() / "home/.config/zornivel");
  EXPECT_EQ(config_path(), root() / "home/.config/zornivel/config.json");
  EXPECT_EQ(game_documents_dir(), root() / "home/Documents/The Witcher 3");
  set_env("XDG_DOCUMENTS_DIR", std::nullopt);
  write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n");
  EXPECT_EQ(game_documents_dir(), root() / "home/Документи/The Witcher 3");
  set_env("XDG_CONFIG_HOME", std::nullopt);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(game_documents_dir(), std::nullopt);
  EXPECT_EQ(app_data_dir().filename(), "zornivel");
}

TEST_F(Files, FreeSpaceCountsWholeClusters) {
  VolumeSpace space;
  ASSERT_FALSE(free_space(root(), space));
  ASSERT_GT(space.cluster_bytes, 0u);
  EXPECT_EQ(space.available_bytes, space.free_bytes);
  EXPECT_EQ(space.total_bytes % space.cluster_bytes, 0u);
  EXPECT_EQ(space.free_bytes % space.cluster_bytes, 0u);
  EXPECT_TRUE(free_space(root() / "missing", space));
}

TEST_F(Files, DirectoryWalkReportsLinksWithoutFollowingThem) {
  fs::create_directories(root() / "walk/sub");
  write("walk/file", "x");
  fs::create_directory_symlink(root() / "walk/sub", root() / "walk/link");
  DirListing listing(root() / "walk");
  std::map<std::string, fs::file_type> seen;
  while (auto entry = next_dir_entry(listing)) seen[entry->name] = entry->type;
  EXPECT_EQ(seen, (std::map<std::string, fs::file_type>{{"file", fs::file_type::regular},
                                                        {"link", fs::file_type::symlink},
                                                        {"sub", fs::file_type::directory}}));
  EXPECT_EQ(next_dir_entry(listing), std::nullopt);

  fs::create_directories(root() / "empty");
  DirListing empty(root() / "empty");
  EXPECT_EQ(next_dir_entry(empty), std::nullopt);
  EXPECT_EQ(next_dir_entry(empty), std::nullopt);
  DirListing missing(root() / "missing");
  EXPECT_EQ(next_dir_entry(missing), std::nullopt);
}

TEST_F(Files, RenameNeverReplacesAnExistingTarget) {
  fs::create_directories(root() / "from");
  fs::create_directories(root() / "to");
  EXPECT_EQ(platform::rename_no_replace(root() / "from", root() / "to"), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(root() / "from"));
  EXPECT_FALSE(platform::rename_no_replace(root() / "from", root() / "fresh"));
  EXPECT_TRUE(fs::exists(root() / "fresh"));
}

TEST_F(Files, LinkOrCopyGivesTheSameBytes) {
  fs::path source = write("source", "bytes");
  ASSERT_FALSE(platform::link_or_copy(source, root() / "linked"));
  EXPECT_EQ(slurp(root() / "linked"), "bytes");
  EXPECT_EQ(fs::hard_link_count(source), 2u);
}

}  // namespace
}  // namespace zv
