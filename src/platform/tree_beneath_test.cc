#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <set>

#include "platform/facility.h"
#include "platform/file.h"
#include "platform/files.h"
#include "support/deep_tree.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

const std::error_code kLinkMet = std::make_error_code(std::errc::too_many_symbolic_link_levels);

class TreeBeneathTest : public zv::testing::TempHome {
 protected:
  fs::path copy() const { return root() / "copy"; }
  fs::path outside() const { return root() / "outside"; }
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(copy());
    fs::create_directories(outside());
    source = write("source.bin", "sixteen bytes...");
  }
  // Links `to` in `tree` to the source file, reached from the temporary root.
  std::error_code link_source(TreeBeneath& tree, const fs::path& to) const {
    TreeBeneath from(root());
    return tree.link_or_copy(from, source, to);
  }
  fs::path source;
};

// Paths that leave the folders of the last one, come back to them and go
// deeper, as a copy's files in any order may.
TEST_F(TreeBeneathTest, PathsInAnyOrderLandWhereTheyAreNamed) {
  TreeBeneath tree(copy());
  const char* files[] = {"a/b/one", "a/c/two", "a/b/three", "four", "a/b/d/e/five", "a/six"};
  for (const char* file : files) {
    const fs::path to = copy() / file;
    ASSERT_FALSE(tree.create_folders(to.parent_path())) << file;
    ASSERT_FALSE(link_source(tree, to)) << file;
  }
  fs::remove(copy() / "a/b/one");  // not written through: it shares the source's bytes
  write("copy/a/b/one", "a file of other bytes");
  ASSERT_FALSE(link_source(tree, copy() / "a/b/one")) << "a name in use is replaced";
  for (const char* file : files) {
    std::uint64_t size = 0;
    EXPECT_FALSE(tree.file_size(copy() / file, size)) << file;
    EXPECT_EQ(size, 16u) << file;
    EXPECT_EQ(slurp(copy() / file), "sixteen bytes...") << file;
    File opened;
    FileInfo info;
    ASSERT_FALSE(tree.open_read(copy() / file, opened, info)) << file;
    EXPECT_EQ(info.size, 16u) << file;
    char bytes[16];
    EXPECT_FALSE(opened.read_exact(bytes, sizeof bytes)) << file;
    EXPECT_EQ(std::string(bytes, sizeof bytes), "sixteen bytes...") << file;
  }
  EXPECT_EQ(slurp(source), "sixteen bytes...");

  // Written through the tree, a file that shares the source's bytes gets
  // bytes of its own; a missing one is made.
  for (const char* file : {"a/b/three", "a/c/new"}) {
    File updated;
    ASSERT_FALSE(tree.open_update(copy() / file, updated)) << file;
    ASSERT_FALSE(updated.write_all("SIX", 3)) << file;
    ASSERT_FALSE(updated.close()) << file;
    FileInfo info;
    ASSERT_FALSE(tree.entry_info(copy() / file, info)) << file;
    EXPECT_EQ(info.type, fs::file_type::regular) << file;
    EXPECT_EQ(info.link_count, 1u) << file;
  }
  EXPECT_EQ(slurp(copy() / "a/b/three"), "SIXteen bytes...");
  EXPECT_EQ(slurp(copy() / "a/c/new"), "SIX");
  EXPECT_EQ(slurp(source), "sixteen bytes...");

  std::uint64_t size = 0;
  EXPECT_EQ(tree.file_size(copy() / "a/missing", size), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(tree.file_size(copy() / "a/b", size)) << "a folder is no file";
  for (const fs::path& beyond : {copy() / ".." / "outside" / "x", outside() / "x"}) {
    EXPECT_EQ(tree.create_folders(beyond), std::errc::invalid_argument) << beyond;
    EXPECT_EQ(link_source(tree, beyond), std::errc::invalid_argument) << beyond;
  }
  EXPECT_EQ(link_source(tree, copy()), std::errc::invalid_argument) << "the root is no file";
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(TreeBeneathTest, NeverGoesThroughALink) {
  fs::create_directories(copy() / "a");
  if (!zv::testing::make_symbolic_link(outside(), copy() / "a/linked", true) ||
      !zv::testing::make_symbolic_link(source, copy() / "a/file-link")) {
    GTEST_SKIP() << "this system makes no symbolic link here";
  }
  TreeBeneath tree(copy());
  std::uint64_t size = 0;
  File opened;
  FileInfo info;
  EXPECT_EQ(tree.create_folders(copy() / "a/linked/sub"), kLinkMet);
  EXPECT_EQ(link_source(tree, copy() / "a/linked/file"), kLinkMet);
  EXPECT_EQ(tree.file_size(copy() / "a/file-link", size), kLinkMet);
  EXPECT_EQ(tree.open_read(copy() / "a/file-link", opened, info), kLinkMet);
  write("outside/secret", "not the copy's");
  EXPECT_EQ(tree.open_read(copy() / "a/linked/secret", opened, info), kLinkMet);
  EXPECT_FALSE(opened.is_open());
  fs::remove(outside() / "secret");
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_EQ(tree.open_update(copy() / "a/linked/secret", opened), kLinkMet);
  FileInfo link;
  ASSERT_FALSE(tree.entry_info(copy() / "a/file-link", link));
  EXPECT_EQ(link.type, fs::file_type::symlink);
  ASSERT_FALSE(tree.open_update(copy() / "a/file-link", opened)) << "a link in the file's place goes";
  ASSERT_FALSE(opened.write_all("own", 3));
  ASSERT_FALSE(opened.close());
  EXPECT_EQ(entry_type(copy() / "a/file-link"), fs::file_type::regular);
  EXPECT_EQ(slurp(source), "sixteen bytes...");
  EXPECT_TRUE(fs::is_empty(outside()));
  ASSERT_FALSE(link_source(tree, copy() / "a/file-link")) << "a file in the place is replaced";
  EXPECT_EQ(slurp(copy() / "a/file-link"), "sixteen bytes...");

  // Nor does the file linked from: a folder on its way that is a link fails it.
  write("outside/secret", "not the copy's");
  TreeBeneath from(copy());
  EXPECT_EQ(tree.link_or_copy(from, copy() / "a/linked/secret", copy() / "a/got"), kLinkMet);
  EXPECT_EQ(copy_file_beneath(copy(), copy() / "a/linked/secret", copy(), copy() / "a/got"), kLinkMet);
  EXPECT_FALSE(fs::exists(copy() / "a/got"));
}

// The walker keeps the handles of the folders it reached: a folder swapped for
// a link afterwards leads it on into the real folder, wherever that went, or
// fails it (where no handle is kept) — never into the link's target.
TEST_F(TreeBeneathTest, AFolderSwappedForALinkAfterItWasReachedNeverLeadsOutside) {
  TreeBeneath tree(copy());
  ASSERT_FALSE(tree.create_folders(copy() / "a/b"));
  fs::rename(copy() / "a", copy() / "moved");
  if (!zv::testing::make_symbolic_link(outside(), copy() / "a", true)) {
    GTEST_SKIP() << "this system makes no symbolic link here";
  }
  write("outside/b/secret", "not the copy's");
  File opened;
  FileInfo info;
  const std::error_code read = tree.open_read(copy() / "a/b/secret", opened, info);
  EXPECT_TRUE(read == kLinkMet || read == std::errc::no_such_file_or_directory) << read.message();
  fs::remove_all(outside() / "b");
  const std::error_code linked = link_source(tree, copy() / "a/b/file");
  EXPECT_TRUE(linked == kLinkMet || linked == std::errc::no_such_file_or_directory ||
              (!linked && fs::exists(copy() / "moved/b/file")))
      << linked.message();
  EXPECT_TRUE(fs::is_empty(outside()));
  // A walk made afterwards meets the link.
  std::uint64_t size = 0;
  EXPECT_EQ(TreeBeneath(copy()).file_size(copy() / "a/b/file", size), kLinkMet);
}


// Runs `act` once, when a sweep has listed `folder`.
class RaceAtListing : public FileRaces {
 public:
  RaceAtListing(fs::path folder, std::function<void()> act) : folder_(std::move(folder)), act_(std::move(act)) {}
  void listed(const fs::path& folder) override {
    if (act_ && folder == folder_) std::exchange(act_, nullptr)();
  }
  bool ran() const { return !act_; }

 private:
  fs::path folder_;
  std::function<void()> act_;
};

const SweepChoice kEverything = [](const fs::path&, fs::file_type) { return true; };

TEST_F(TreeBeneathTest, ASweepRemovesWhatItIsToldAndTheFoldersItLeftEmpty) {
  write("copy/keep.txt", "kept");
  write("copy/a/gone.txt", "gone");
  write("copy/a/b/keep.bin", "kept");
  write("copy/c/d/gone.bin", "gone");
  fs::create_directories(copy() / "empty/deeper");
  const std::set<fs::path> keep = {copy() / "keep.txt", copy() / "a/b/keep.bin"};
  std::set<fs::path> asked;
  ASSERT_FALSE(sweep_beneath(root(), copy(), [&](const fs::path& path, fs::file_type type) {
    EXPECT_EQ(type, fs::file_type::regular) << path;
    asked.insert(path);
    return !keep.contains(path);
  }, true));
  EXPECT_EQ(asked, (std::set<fs::path>{copy() / "keep.txt", copy() / "a/gone.txt", copy() / "a/b/keep.bin",
                                       copy() / "c/d/gone.bin"}));
  EXPECT_EQ(slurp(copy() / "keep.txt"), "kept");
  EXPECT_EQ(slurp(copy() / "a/b/keep.bin"), "kept");
  for (const char* gone : {"a/gone.txt", "c", "empty"}) EXPECT_FALSE(fs::exists(copy() / gone)) << gone;

  write("copy/c/x", "x");
  ASSERT_FALSE(sweep_beneath(root(), copy(), kEverything, false));
  EXPECT_TRUE(fs::is_directory(copy() / "c")) << "folders stay unless asked";
  EXPECT_FALSE(fs::exists(copy() / "c/x"));
  ASSERT_FALSE(remove_tree_beneath(root(), copy()));
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_FALSE(remove_tree_beneath(root(), copy())) << "nothing there is no error";
}

// However deep a tree, nothing in it is skipped, and the walk stays quick.
TEST_F(TreeBeneathTest, NothingIsTooDeepForASweep) {
  if (!zv::testing::make_deep_tree(copy() / "deep", 2600)) GTEST_SKIP() << "no tree that deep here";
  int asked = 0;
  ASSERT_FALSE(sweep_beneath(root(), copy(), [&](const fs::path& path, fs::file_type) {
    ++asked;
    EXPECT_EQ(path.filename(), "bottom.txt");
    return true;
  }, true));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::is_empty(copy()));
  ASSERT_TRUE(zv::testing::make_deep_tree(copy() / "deep", 2600));
  ASSERT_FALSE(remove_tree(copy()));
  EXPECT_FALSE(fs::exists(copy()));
}

// A folder swapped for a link once its parent was listed is removed as the
// link it then is, never entered; a folder moved out of the tree while the
// walk is inside it ends the walk, which never climbs into the folder it went
// to.
TEST_F(TreeBeneathTest, ASweepNeverFollowsAFolderSwappedForALinkOrMovedAway) {
  write("outside/keep.txt", "the player's");
  write("copy/a/file.txt", "ours");
  RaceAtListing swap(copy(), [&] {
    fs::rename(copy() / "a", root() / "moved");
    if (!zv::testing::make_symbolic_link(outside(), copy() / "a", true)) fs::rename(root() / "moved", copy() / "a");
  });
  {
    ScopedFacility<FileRaces> use(swap);
    ASSERT_FALSE(sweep_beneath(root(), copy(), kEverything, true));
  }
  if (!fs::exists(root() / "moved")) GTEST_SKIP() << "this system makes no symbolic link here";
  EXPECT_EQ(entry_type(copy() / "a"), fs::file_type::not_found);
  EXPECT_EQ(slurp(outside() / "keep.txt"), "the player's");
  EXPECT_EQ(slurp(root() / "moved/file.txt"), "ours");

#ifndef _WIN32
  write("copy/a/b/file.txt", "ours");
  RaceAtListing move(copy() / "a/b", [&] { fs::rename(copy() / "a/b", outside() / "b"); });
  ScopedFacility<FileRaces> use(move);
  EXPECT_EQ(sweep_beneath(root(), copy(), kEverything, true), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(move.ran());
  EXPECT_EQ(slurp(outside() / "keep.txt"), "the player's");
#endif
}

}  // namespace
}  // namespace zv::platform
