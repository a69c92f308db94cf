#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "support/temp_home.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A folder `tree` with a file, a subfolder and a link to the folder `outside`
// beside it, which holds a file of its own.
class LinkedTree : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    base = root();
    ASSERT_TRUE(make_linked_tree()) << "no link could be made here";
    tree = base / "tree";
    keep = base / "outside" / "keep.txt";
  }

  bool make_linked_tree() {
    write("tree/plain.txt", "x");
    write("tree/sub/deep.txt", "y");
    write("outside/keep.txt", "keep");
#ifdef _WIN32
    const std::wstring link = (root() / "tree" / "link").wstring(), target = (root() / "outside").wstring();
    CreateSymbolicLinkW(link.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // Wine reports a POSIX link as a reparse point but makes none itself:
    // scripts/windows-test.sh lays out the same tree with one.
    const char* fixture = std::getenv("ZV_LINK_FIXTURE");
    if (fixture == nullptr || entry_type(fs::path(fixture) / "tree" / "link") != fs::file_type::symlink) return false;
    base = fixture;
    return true;
#else
    fs::create_directory_symlink(root() / "outside", root() / "tree" / "link");
    return true;
#endif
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

}  // namespace
}  // namespace zv::platform
