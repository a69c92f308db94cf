/*
 * Installs and swaps a three-file component in a temporary game folder and checks that a complete
 * copy is live afterwards, also when a rename is made to fail. `live_version` sums up the live
 * folder in one word by checking its files against its stamp, and `FailingRenames` stops a swap at
 * a chosen step so that the rollback and the recovery can be watched. The remaining tests cover
 * what happens to `mods_off` and the digests an install leaves for the state query.
 */
#include "install/swap.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "install/staging.h"
#include "platform/facility.h"
#include "platform/file_digest.h"
#include "platform/files.h"
#include "release/component_state.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

using testing::served_file;

// Fails one rename into each listed target (a target listed twice fails
// twice), as a file held open would.
class FailingRenames final : public platform::RenameFaults {
 public:
  // Matches on the target path alone; an empty error code lets the rename go ahead.
  std::error_code before_rename(const fs::path&, const fs::path& to) override {
    auto target = std::find(targets.begin(), targets.end(), to);
    if (target == targets.end()) return {};
    // Removes a single match, so each listing is spent on one failure.
    targets.erase(target);
    // This is errno 13, hence the "os error 13" in the expected messages.
    return std::make_error_code(std::errc::permission_denied);
  }
  std::vector<fs::path> targets;
};

const std::string kBankLink = "content/content0/uapc.w3speech";

class SwapTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    v1 = testing::make_component("voice", "modZornivel", "1.0",
                                 {served_file(server, "a.txt", "one"), served_file(server, "sub/b.txt", "bee"),
                                  served_file(server, "content/uapc.w3speech", "bank", kBankLink)});
    v2 = v1;
    v2.version = "2.0";
    // Only a.txt differs between the releases, so an update can hard-link the other two files from
    // the live copy.
    v2.files[0] = served_file(server, "a.txt", "two");
  }

  Status install(const Component& component) {
    return install_component(*http, game, component, {}, std::nullopt, clock);
  }
  fs::path live() const { return mod_folder(game, "modZornivel"); }
  // The live copy is complete: its stamp's version and every file it lists.
  std::string live_version() const {
    std::optional<Stamp> stamp = read_stamp(live());
    if (!stamp) return "none";
    // Just the files the stamp lists are read; an extra file in the folder goes unnoticed.
    for (const auto& [path, digest] : stamp->files) {
      if (sha256_file(live() / path).value() != digest) return "torn";
    }
    return stamp->version;
  }

  fs::path game;
  Component v1, v2;
  testing::ReleaseServer server;
  std::shared_ptr<HttpClient> http = *HttpClient::create({});
  testing::ManualClock clock;
};

TEST_F(SwapTest, AFirstInstallLeavesNoPreviousCopyNorAnEmptyModsOff) {
  ASSERT_TRUE(install(v1).ok());
  EXPECT_EQ(live_version(), "1.0");
  // The swap removes `mods_off` with a plain remove, which deletes an empty folder and refuses one
  // that holds anything, such as the other component's staging below.
  EXPECT_FALSE(fs::exists(game / "mods_off"));

  write("game/mods_off/modZornivelVideo.new/x", "another component's staging");
  ASSERT_TRUE(install(v2).ok());
  EXPECT_EQ(live_version(), "2.0");
  EXPECT_FALSE(fs::exists(previous_copy_folder(game, "modZornivel")));
  EXPECT_TRUE(fs::exists(game / "mods_off/modZornivelVideo.new/x")) << "mods_off stays when it holds more";
}

TEST_F(SwapTest, AFailedRenameLeavesACompleteCopyLiveAndTheNextInstallOnlySwaps) {
  const fs::path previous = previous_copy_folder(game, "modZornivel");
  struct Case {
    const char* name;
    // The swap renames live to previous, then staged to live, and on failure previous back to
    // live. Failing the first moves nothing; failing the second is undone by the third; failing
    // both of the last two leaves no live copy until the recovery runs.
    std::vector<fs::path> failing;
    std::string message;
    bool live_after_failure;  // before the recovery runs
  } cases[] = {
      {"moving the live copy away", {previous}, "Не вдалося замінити мод (можливо, файл відкрито): ", true},
      {"moving the new copy in", {live()}, "Не вдалося замінити мод: ", true},
      {"moving the new copy in and the old one back", {live(), live()}, "Не вдалося замінити мод: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    ASSERT_TRUE(install(v1).ok());
    ASSERT_TRUE(stage_component(*http, game, v2, std::nullopt, {}, clock).ok());
    // The server outlives the cases, so its count is taken afresh in each, once both releases have
    // been fetched.
    const int requests = server.total_requests();
    {
      FailingRenames renames;
      renames.targets = c.failing;
      // In force only until the end of this block, so the staging before it and the recovery and
      // install after it rename freely.
      platform::ScopedFacility<platform::RenameFaults> faults(renames);
      Status swapped = swap_mod_folder(game, "modZornivel");
      ASSERT_FALSE(swapped.ok());
      // Finding the text at position 0 makes this a prefix check.
      EXPECT_EQ(swapped.error().rfind(c.message + "Permission denied (os error 13)", 0), 0u) << swapped.error();
    }
    EXPECT_EQ(fs::exists(live()), c.live_after_failure);
    if (c.live_after_failure) {
      // The swap takes the links away before its first rename, so a failed one has to make them
      // again for the copy that stayed.
      EXPECT_TRUE(platform::same_file(game / kBankLink, live() / "content/uapc.w3speech")) << "the old copy's link";
    }
    recover_interrupted_swap(game, "modZornivel");
    EXPECT_EQ(live_version(), "1.0");
    // A failed swap must leave the staged copy whole, or the install below would have to download
    // again.
    EXPECT_TRUE(is_staged_copy_ready(game, v2));

    ASSERT_TRUE(install(v2).ok());
    EXPECT_EQ(live_version(), "2.0");
    EXPECT_EQ(server.total_requests(), requests) << "the staged copy was only swapped";
  }
}

// The files an install placed and proved are known to the state query that
// follows, as they are after the swap, so it reads none of them again; a file
// changed since is read.
TEST_F(SwapTest, AnInstallHandsTheDigestsItProvedToTheStateQuery) {
  ASSERT_TRUE(install(v1).ok());
  // The unchanged files are shared with the old copy, so deleting that copy alters their link
  // counts after they were proved. Versions noted any earlier might not match what the state query
  // finds.
  ASSERT_TRUE(install(v2).ok()) << "an update: links made to the old files, then the old copy removed";
  const auto known = copy_digests().last(path_text(live()));
  ASSERT_EQ(known->size(), v2.files.size());
  for (const FileEntry& entry : v2.files) {
    platform::FileInfo info;
    ASSERT_FALSE(platform::file_info(live() / entry.path, info));
    ASSERT_TRUE(known->contains(entry.path)) << entry.path;
    EXPECT_EQ(known->at(entry.path).version, file_version(info)) << entry.path;
    EXPECT_EQ(known->at(entry.path).value, entry.sha256) << entry.path;
  }
  const Stamp stamp = *read_stamp(live());
  EXPECT_FALSE(is_tampered(live(), stamp, v2, true));
  write("game/mods/modZornivel/sub/b.txt", "BEE");
  // "BEE" is as long as "bee", so the size gives nothing away. Setting the time an hour back makes
  // the file's version differ however coarse the file system's clock is.
  fs::last_write_time(live() / "sub/b.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_TRUE(is_tampered(live(), stamp, v2, true));
}

TEST_F(SwapTest, ALeftOverPreviousCopyIsDeletedBeforeTheLiveOneTakesItsPlace) {
  ASSERT_TRUE(install(v1).ok());
  ASSERT_TRUE(stage_component(*http, game, v2, std::nullopt, {}, clock).ok());
  // The renames refuse an occupied target, so this folder would block moving the live copy away if
  // it were not deleted first.
  write("game/mods_off/modZornivel.old/stale.txt", "from an interrupted swap");
  ASSERT_TRUE(swap_mod_folder(game, "modZornivel").ok());
  EXPECT_EQ(live_version(), "2.0");
  EXPECT_FALSE(fs::exists(game / "mods_off"));
}

}  // namespace
}  // namespace zv
