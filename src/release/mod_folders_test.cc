/*
 * Checks the helpers that name a copy's folders, tell stamped copies from others, remember a stamp
 * just written and repair an interrupted swap. The fixture builds a small game folder below a
 * temporary home, with bare folders, stamped copies or plain files as a test needs. Recovery is
 * judged by what is left on disk: tree() lists the whole game folder, so an entry too many fails a
 * test as much as a missing one.
 */
#include "release/mod_folders.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "release/stamp.h"
#include "shell/file_memo.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv {
namespace {

class ModFolders : public testing::TempHome {
 protected:
  fs::path game() const { return root() / "game"; }
  void folder(const std::string& relative) { fs::create_directories(game() / relative); }
  // Writes only the keys a stamp must have, and creates the folders above it on the way. The
  // version goes into the JSON unescaped, so pass no quote or backslash.
  void stamped(const std::string& relative, const std::string& version) {
    write("game/" + relative + "/zornivel.json",
          R"({"version":")" + version + R"(","installed_at":"2025-01-02T03:04:05Z","files":{}})");
  }
  // Folders and files below game(), the top itself left out, with `/` on every platform so that
  // one expected set serves all. game() must exist: the iterator throws otherwise.
  std::set<std::string> tree() const {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(game()); it != fs::recursive_directory_iterator(); ++it) {
      paths.insert(fs::relative(it->path(), game()).generic_string());
    }
    return paths;
  }
};

TEST_F(ModFolders, NamesFollowTheLayout) {
  EXPECT_EQ(off_folder("/g", "modZornivel"), fs::path("/g/mods_off/modZornivel"));
  EXPECT_EQ(staging_folder("/g", "modZornivel"), fs::path("/g/mods_off/modZornivel.new"));
  EXPECT_EQ(previous_copy_folder("/g", "modZornivel"), fs::path("/g/mods_off/modZornivel.old"));
}

TEST_F(ModFolders, InspectTellsStampedUnstampedAndAbsent) {
  stamped("mods/a", "1.2");
  folder("mods/b");
  // Valid JSON but no valid stamp, as the required keys are missing, so the folder counts as
  // unstamped. A plain file at the copy's place counts as absent, just like nothing at all.
  write("game/mods/c/zornivel.json", "{}");
  write("game/mods/d", "a file");
  CopyKind a = inspect_copy(game() / "mods/a");
  EXPECT_TRUE(a.stamped());
  EXPECT_EQ(a.version, "1.2");
  EXPECT_TRUE(inspect_copy(game() / "mods/b").unstamped());
  EXPECT_TRUE(inspect_copy(game() / "mods/c").unstamped());
  EXPECT_TRUE(inspect_copy(game() / "mods/d").absent());
  EXPECT_TRUE(inspect_copy(game() / "mods/e").absent());
}

// A large copy's stamp takes long to parse: the one the launcher has just
// written stands in for reading it while the file is the one it wrote.
TEST_F(ModFolders, AWrittenStampIsKeptWhileItsFileIsTheVersionWritten) {
  const fs::path copy = game() / "mods/a";
  stamped("mods/a", "1.2");
  platform::FileInfo info;
  ASSERT_FALSE(platform::file_info(copy / kStampFileName, info));
  auto written = std::make_shared<const Stamp>(*read_stamp(copy));
  keep_written_stamp(copy, written, file_version(info));
  // Compares pointers, not contents: it holds only when the very object handed over comes back,
  // and fails when the file is parsed anew.
  EXPECT_EQ(copy_stamp(copy), written);
  EXPECT_EQ(inspect_copy(copy).version, "1.2");

  // "1.30" is one byte longer than "1.2", so the rewritten file differs in size even if both
  // writes fall within one tick of the file clock.
  stamped("mods/a", "1.30");
  ASSERT_TRUE(copy_stamp(copy));
  EXPECT_EQ(copy_stamp(copy)->version, "1.30");
  // Seen as another version than the file's, it is not kept.
  auto other = std::make_shared<const Stamp>(*read_stamp(copy));
  keep_written_stamp(copy, other, FileVersion{});
  EXPECT_NE(copy_stamp(copy), other);
}

TEST_F(ModFolders, RecoveryPutsEveryInterruptedSwapRight) {
  // `folders` are made bare and `stamps` get a stamp file, so the list a path stands in decides
  // whether that copy is stamped. `after` is the complete listing, with mods and mods_off
  // themselves.
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> stamps;
    std::set<std::string> after;
  } cases[] = {
      {"stray new copy moves into mods_off", {"mods/D.new/x"}, {}, {"mods", "mods_off", "mods_off/D.new", "mods_off/D.new/x"}},
      {"stray new copy beside a staged one is deleted",
       {"mods/D.new/x", "mods_off/D.new/y"},
       {},
       {"mods", "mods_off", "mods_off/D.new", "mods_off/D.new/y"}},
      {"stray previous copy becomes the live copy again",
       {},
       {"mods/D.old"},
       {"mods", "mods/D", "mods/D/zornivel.json", "mods_off"}},
      {"previous copy stays in mods when one is in mods_off",
       {"mods/D.old/a", "mods_off/D.old/b", "mods/D"},
       {},
       {"mods", "mods/D", "mods/D.old", "mods/D.old/a", "mods_off", "mods_off/D.old", "mods_off/D.old/b"}},
      {"lost live copy comes back, stamp and all",
       {"mods"},
       {"mods_off/D.old"},
       {"mods", "mods/D", "mods/D/zornivel.json", "mods_off"}},
      {"finished swap drops the previous copy",
       {},
       {"mods/D", "mods_off/D.old"},
       {"mods", "mods/D", "mods/D/zornivel.json", "mods_off"}},
      {"a copy cut off while it was deleted goes", {"mods_off/D.gone/x", "mods/D"}, {}, {"mods", "mods/D", "mods_off"}},
      {"live copy without stamp keeps the previous copy",
       {"mods/D/x"},
       {"mods_off/D.old"},
       {"mods", "mods/D", "mods/D/x", "mods_off", "mods_off/D.old", "mods_off/D.old/zornivel.json"}},
  };
  for (const Case& c : cases) {
    // The cases share one temporary home; leftovers of the case before would show up in tree().
    fs::remove_all(game());
    for (const auto& f : c.folders) folder(f);
    for (const auto& s : c.stamps) stamped(s, "1.0");
    // The live copy's stamp decides about the previous one: with mods/D stamped, mods_off/D.old is
    // deleted; with only mods/D/x there, it stays.
    recover_interrupted_swap(game(), "D");
    EXPECT_EQ(tree(), c.after) << c.name;
    // Recovery must settle in one run: a second finds nothing left to move or delete.
    recover_interrupted_swap(game(), "D");
    EXPECT_EQ(tree(), c.after) << c.name << " (second run)";
  }
}

TEST_F(ModFolders, AFileNamedLikeAStrayCopyIsLeftAlone) {
  write("game/mods/D.new", "not a folder");
  recover_interrupted_swap(game(), "D");
  // mods_off is not in the expected set either: with no folder to move, recovery does not create
  // it.
  EXPECT_EQ(tree(), (std::set<std::string>{"mods", "mods/D.new"}));
}

TEST_F(ModFolders, DeletingAPreviousCopyNeverFollowsItsLinks) {
  const fs::path elsewhere = write("players-files/save.dat", "precious");
  // The stamped live copy makes the previous copy superfluous, which leads recovery into the
  // deletion under test.
  stamped("mods/D", "2.0");
  folder("mods_off/D.old/deep");
  // One link leads to a folder and lies deep in the tree, the other leads to a file and lies at
  // the top, so both kinds are met while deleting.
  if (!testing::make_symbolic_link(elsewhere.parent_path(), game() / "mods_off/D.old/deep/linked-folder", true) ||
      !testing::make_symbolic_link(elsewhere, game() / "mods_off/D.old/linked-file")) {
    GTEST_SKIP() << "this system makes no symbolic link here";
  }
  recover_interrupted_swap(game(), "D");
  EXPECT_FALSE(fs::exists(game() / "mods_off/D.old"));
  EXPECT_EQ(slurp(elsewhere), "precious");
}

}  // namespace
}  // namespace zv
