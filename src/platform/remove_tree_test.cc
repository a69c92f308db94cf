#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A folder `tree` with a file, a subfolder and a link to the folder `outside`
// beside it, which holds a file of its own.
class LinkedTree : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    std::optional<fs::path> laid = testing::make_linked_tree(root());
    ASSERT_TRUE(laid) << "no link could be made here";
    base = *laid;
    tree = base / "tree";
    keep = base / "outside" / "keep.txt";
  }

  fs::path base, tree, keep;
};

TEST_F(LinkedTree, TheLinkIsReportedAsALink) {
  EXPECT_EQ(entry_type(tree / "link"), fs::file_type::symlink);
  EXPECT_EQ(entry_type(tree / "sub"), fs::file_type::directory);
  EXPECT_EQ(entry_type(tree / "plain.txt"), fs::file_type::regular);
  EXPECT_EQ(entry_type(tree / "none"), fs::file_type::not_found);
}

TEST_F(LinkedTree, RemovingTheFolderNeverEntersTheLink) {
  (void)remove_tree(tree);  // Wine refuses to remove the link itself; Linux and Windows do
  EXPECT_EQ(TempHome::slurp(keep), "keep");
  EXPECT_EQ(entry_type(tree / "plain.txt"), fs::file_type::not_found);
  EXPECT_EQ(entry_type(tree / "sub"), fs::file_type::not_found);
  EXPECT_EQ(remove_tree(base / "none"), std::error_code());
}

// A large copy is removed a subtree to each thread: links at every level of
// it still go as links, and nothing of the tree is left.
TEST_F(LinkedTree, ATreeOfManyFoldersGoesWholeWithoutEnteringItsLinks) {
  // Under Wine the links come from a fixture the other tests share, which
  // this one must not change.
  if (base != root()) GTEST_SKIP() << "this system makes no symbolic link here";
  fs::create_directories(tree / "content");
  ASSERT_TRUE(testing::make_symbolic_link(base / "outside", tree / "content" / "linked", true));
  for (int top = 0; top < 3; ++top) {
    for (int folder = 0; folder < 12; ++folder) {
      const fs::path below = tree / "content" / std::to_string(top) / std::to_string(folder);
      fs::create_directories(below / "deeper");
      write(below / "file", "a file");
      write(below / "deeper" / "file", "a file");
      if (folder % 5 == 0) {
        ASSERT_TRUE(testing::make_symbolic_link(base / "outside", below / "linked", true));
      }
    }
  }
  EXPECT_EQ(remove_tree(tree), std::error_code());
  EXPECT_EQ(entry_type(tree), fs::file_type::not_found);
  EXPECT_EQ(TempHome::slurp(keep), "keep");
}

}  // namespace
}  // namespace zv::platform
