/*
 * Checks the removal of links and beta copies and the return of backups on real files in a
 * temporary home. Each test builds a small game tree, with stamped() writing the stamps, calls one
 * function and looks at what is left on disk. A stamp's version is the folder it was first written
 * in, and it moves along with the folder, so live_version() tells which backup was restored.
 */
#include "release/backup_copies.h"

#include <gtest/gtest.h>

#include "release/stamp.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class BackupCopiesTest : public testing::TempHome {
 protected:
  // The base class goes first, since root() is its folder.
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    fs::create_directories(game);
  }
  // Only the paths of `files` matter here: recorded_bank does not look at the digests. The ASSERT
  // leaves just this helper, so a test goes on after a failed write, though it is reported as
  // failed.
  void stamped(const std::string& folder, std::optional<std::string> channel, std::vector<std::string> links = {},
               const std::vector<std::string>& files = {}) {
    Stamp stamp;
    stamp.version = folder;
    stamp.channel = std::move(channel);
    stamp.links = std::move(links);
    for (const std::string& file : files) stamp.files[file] = "";
    ASSERT_FALSE(write_stamp(game / folder, stamp));
  }
  // Sets a folder's last-write time, hours after a moment of 2025 (the
  // Windows C runtime, which std::filesystem reads times through there, gives
  // every time before 1970 as one).
  void written_at(const std::string& folder, int hours) {
    using namespace std::chrono;
    set_write_time(game / folder,
                   file_clock::from_sys(sys_seconds(sys_days(year(2025) / 1 / 1))) + std::chrono::hours(hours));
  }
  std::string live_version() {
    std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
    return stamp ? stamp->version : "none";
  }

  fs::path game;
};

TEST_F(BackupCopiesTest, StampLinksAreRemovedOnlyWhereTheLinkRuleAllows) {
  // Files of the game itself, which have to survive although the stamp below lists links to them.
  for (const char* file : {"content/content0/enpc.w3speech", "bin/x64_dx12/witcher3.exe", "x/a"}) {
    write("game/" + std::string(file), "file");
  }
  // The copies' banks, linked into the game as link sync does (or copied).
  write("game/mods/modZornivel/content/content0/uapc.w3speech", "ua");
  write("game/mods_off/modZornivel/content/content0/frpc.w3speech", "fr");
  // One bank is a hard link and the other, below, a separate file with the same bytes, so both
  // ways in which is_copy_of_bank can say yes are used.
  fs::create_hard_link(game / "mods/modZornivel/content/content0/uapc.w3speech",
                       game / "content/content0/uapc.w3speech");
  write("game/content/content0/frpc.w3speech", "fr");
  // Of these four links only uapc goes. enpc has the form of a bank link, but the stamp records no
  // file of that name, so there is nothing to compare it with. The last two lead to no voice bank.
  stamped("mods/modZornivel", std::nullopt,
          {"content/content0/uapc.w3speech", "content/content0/enpc.w3speech", "bin/x64_dx12/witcher3.exe",
           "x/../x/a"},
          {"content/content0/uapc.w3speech"});
  stamped("mods_off/modZornivel", std::nullopt, {"content/content0/frpc.w3speech"},
          {"content/content0/frpc.w3speech"});
  remove_stamp_links(game, "modZornivel");
  EXPECT_FALSE(fs::exists(game / "content/content0/uapc.w3speech")) << "the live copy's bank itself";
  EXPECT_FALSE(fs::exists(game / "content/content0/frpc.w3speech")) << "a copy of the switched-off copy's bank";
  EXPECT_TRUE(fs::exists(game / "content/content0/enpc.w3speech")) << "the game's own bank";
  EXPECT_TRUE(fs::exists(game / "bin/x64_dx12/witcher3.exe"));
  EXPECT_TRUE(fs::exists(game / "x/a"));
  remove_stamp_links(root() / "nowhere", "modZornivel");  // nothing to read: nothing happens
}

TEST_F(BackupCopiesTest, OnlyTheLaunchersBetaCopyIsRemoved) {
  EXPECT_TRUE(remove_beta_copy(game, "modZornivel").ok()) << "no live copy";
  struct Case {
    const char* name;
    // The inner optional is the stamp's channel, so an empty inner value means a stamp without a
    // channel.
    std::optional<std::optional<std::string>> stamp;  // none: no stamp at all
    std::string error;
  } cases[] = {
      {"no stamp", std::nullopt, R"(У mods\modZornivel чужа копія, її не чіпаю)"},
      {"no channel", std::optional<std::string>(), R"(У mods\modZornivel стоїть не бета-копія, її не чіпаю)"},
      {"Beta", std::optional<std::string>("Beta"), R"(У mods\modZornivel стоїть не бета-копія, її не чіпаю)"},
      {"beta", std::optional<std::string>("beta"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused copies stay on disk, so each case starts without the one before it.
    fs::remove_all(game / "mods");
    write("game/mods/modZornivel/a.txt", "a");
    if (c.stamp) stamped("mods/modZornivel", *c.stamp);
    Status removed = remove_beta_copy(game, "modZornivel");
    if (c.error.empty()) {
      EXPECT_TRUE(removed.ok()) << removed.error();
      EXPECT_FALSE(fs::exists(game / "mods/modZornivel"));
      EXPECT_FALSE(fs::exists(game / "mods_off")) << "nothing of the copy left to delete";
    } else {
      EXPECT_EQ(removed.error(), c.error);
      // The file beside the stamp shows that a refusal left the copy's contents alone.
      EXPECT_TRUE(fs::exists(game / "mods/modZornivel/a.txt"));
    }
  }
}

TEST_F(BackupCopiesTest, TheNewestBackupOfTheComponentIsRestored) {
  stamped("mods_backup/modZornivel-1", std::nullopt);
  stamped("mods_backup/modZornivel-2", std::nullopt);
  // This and modZornivel3 get later times than the real backups, so a looser match on the name
  // would restore one of them.
  stamped("mods_backup/modZornivelVideo-1", std::nullopt);
  stamped("mods_backup/modZornivel3", std::nullopt);
  // Has the right prefix and is written just now, later than every folder time set below, so it
  // would win if plain files counted.
  write("game/mods_backup/modZornivel-file", "a plain file");
  // The times are set last, because writing a stamp into a folder changes the folder's own time.
  written_at("mods_backup/modZornivel-1", 10);
  written_at("mods_backup/modZornivel-2", 5);
  written_at("mods_backup/modZornivelVideo-1", 20);
  written_at("mods_backup/modZornivel3", 30);

  stamped("mods/modZornivel", "beta");
  EXPECT_EQ(restore_backup_copy(game, "modZornivel").value(), false) << "a live copy stays";
  EXPECT_EQ(live_version(), "mods/modZornivel");

  // Removes the whole `mods` folder, so the restore also has to create the parent before it can
  // move the backup.
  fs::remove_all(game / "mods");
  EXPECT_EQ(restore_backup_copy(game, "modZornivel").value(), true);
  // Written at hour 10 against hour 5 for modZornivel-2: the time decides, not the higher number
  // in the name.
  EXPECT_EQ(live_version(), "mods_backup/modZornivel-1");
  EXPECT_TRUE(fs::exists(game / "mods_backup")) << "other backups remain";

  fs::remove_all(game / "mods");
  fs::remove_all(game / "mods_backup");
  stamped("mods_backup/modZornivel-only", std::nullopt);
  EXPECT_EQ(restore_backup_copy(game, "modZornivel").value(), true);
  EXPECT_FALSE(fs::exists(game / "mods_backup")) << "an empty mods_backup goes";
  fs::remove_all(game / "mods");
  EXPECT_EQ(restore_backup_copy(game, "modZornivel").value(), false) << "no backup";
}

}  // namespace
}  // namespace zv
