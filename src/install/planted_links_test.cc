// Links planted in the launcher's own copies by anyone who can write into the
// game folder: the install engine never follows one, so nothing outside the
// game folder changes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>

#include "base/os_error.h"
#include "base/sha256.h"
#include "install/staging.h"
#include "install/swap.h"
#include "platform/facility.h"
#include "platform/files.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "support/deep_tree.h"
#include "support/links.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

using testing::served_file;
using testing::test_bytes;

const std::string kGameFile = "0123456789abcdefghij";
const std::string kBuilt = "cdef" "NEW" "0123456789abcdefghij";
const std::string kLinkMet = os_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels));

class PlantedLinksTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    players = root() / "players";
    write("game/content/a.bundle", kGameFile);
    write("players/a.txt", "the player's a");
    write("players/keep.txt", "the player's keep");
    write("players/sub/b.bin", "the player's b");
    component = testing::make_component(
        "voice", "modZornivel", "1.0",
        {served_file(server, "a.txt", "alpha"), served_file(server, "sub/b.bin", test_bytes(3000, 1)), assembled()});
    before = players_files();
  }

  // content/built.bundle, built from the game's a.bundle by a recipe that is
  // downloaded into the staging copy's `.dl`.
  FileEntry assembled() {
    const std::string header = R"({"sha256":")" + sha256_hex(kBuilt) + R"(","size":)" +
                               std::to_string(kBuilt.size()) +
                               R"(,"sources":[{"path":"content/a.bundle","size":20}]})";
    const std::string doc = testing::recipe_document(
        header, testing::copy_op(0, 12, 4) + testing::data_op("NEW") + testing::copy_op(0, 0, 20));
    FileEntry entry;
    entry.path = "content/built.bundle";
    entry.size = kBuilt.size();
    entry.sha256 = sha256_hex(kBuilt);
    entry.assemble = {Assemble{server.put("/recipe", doc), doc.size(), sha256_hex(doc), {{"content/a.bundle", 20}}}};
    return entry;
  }

  // Every entry below the player's folder with its bytes (a link as its target).
  std::map<std::string, std::string> players_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(players)) {
      const std::string name = entry.path().lexically_relative(players).generic_string();
      if (entry.is_symlink()) {
        files[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else {
        files[name] = entry.is_regular_file() ? slurp(entry.path()) : "<folder>";
      }
    }
    return files;
  }

  Status stage(const ProgressSink& sink = [](const InstallProgress&) {}) {
    return stage_component(*http, game, component, std::nullopt, sink, clock);
  }
  fs::path staging() const { return staging_folder(game, "modZornivel"); }

  // Each file of the component is a file of the copy itself, never a link.
  void expect_real_copy(const fs::path& copy) {
    EXPECT_EQ(platform::entry_type(copy), fs::file_type::directory);
    for (const char* path : {"a.txt", "sub", "content", "sub/b.bin", "content/built.bundle", "zornivel.json"}) {
      EXPECT_NE(platform::entry_type(copy / path), fs::file_type::symlink) << path;
    }
    EXPECT_EQ(slurp(copy / "a.txt"), "alpha");
    EXPECT_EQ(slurp(copy / "content/built.bundle"), kBuilt);
  }

  fs::path game, players;
  Component component;
  testing::ReleaseServer server;
  std::shared_ptr<HttpClient> http = *HttpClient::create({});
  testing::ManualClock clock;
  std::map<std::string, std::string> before;
};

TEST_F(PlantedLinksTest, ALinkInTheStagingCopyIsRemovedAndNothingOutsideChanges) {
  struct Case {
    const char* place;  // in the staging copy
    const char* target;  // in the player's folder
    bool folder;
  } cases[] = {
      {"", "", true},
      {"sub", "", true},
      {"content", "sub", true},
      {".dl", "", true},
      {"a.txt", "a.txt", false},
      {"sub/b.bin", "keep.txt", false},
      {"zornivel.json", "keep.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("a link at ") + (*c.place ? c.place : "the staging folder"));
    fs::remove_all(game / "mods_off");
    fs::remove_all(game / "mods");
    const fs::path place = *c.place ? staging() / c.place : staging();
    fs::create_directories(place.parent_path());
    if (!testing::make_symbolic_link(players / c.target, place, c.folder)) {
      GTEST_SKIP() << "this system makes no symbolic link here";
    }
    Status staged = stage();
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(players_files(), before);
    expect_real_copy(staging());
    ASSERT_TRUE(swap_mod_folder(game, "modZornivel").ok());
    expect_real_copy(mod_folder(game, "modZornivel"));
    EXPECT_EQ(players_files(), before);
  }
}

TEST_F(PlantedLinksTest, AStagingFolderSwappedForALinkMidRunEndsInAFailureNotAStamp) {
  const fs::path moved = root() / "moved";
  bool swapped = false;
  Status staged = stage([&](const InstallProgress& p) {
    if (swapped || p.file != "sub/b.bin") return;
    swapped = true;
    fs::rename(staging(), moved);
    if (!testing::make_symbolic_link(players, staging(), true)) fs::rename(moved, staging());
  });
  if (!fs::exists(moved)) GTEST_SKIP() << "this system makes no symbolic link here";
  ASSERT_FALSE(staged.ok());
  // Met by the first step that walks from the root again: a folder already
  // held open is the copy's own wherever it was moved.
  EXPECT_TRUE(staged.error().ends_with(": " + kLinkMet)) << staged.error();
  EXPECT_EQ(players_files(), before);
  EXPECT_FALSE(fs::exists(moved / "zornivel.json"));
  EXPECT_FALSE(is_staged_copy_ready(game, component));
}

TEST_F(PlantedLinksTest, TheStampIsWrittenOnlyWhenEveryRecordedFileIsInTheCopy) {
  // Past the last file the copy's folder is swapped for another one that
  // lacks a file: the stamp would call it complete.
  Status staged = stage([&](const InstallProgress& p) {
    if (p.phase == "swap") fs::remove(staging() / "sub/b.bin");
  });
  ASSERT_FALSE(staged.ok());
  EXPECT_TRUE(staged.error().ends_with("(os error 2)")) << staged.error();  // the system's "not found"
  EXPECT_FALSE(fs::exists(staging() / "zornivel.json"));
  EXPECT_FALSE(is_staged_copy_ready(game, component));
}

TEST_F(PlantedLinksTest, ALinkPutInPlaceOfAReadyStagedCopyNeverGoesLive) {
  ASSERT_TRUE(stage().ok());
  ASSERT_TRUE(swap_mod_folder(game, "modZornivel").ok());
  ASSERT_TRUE(stage().ok() && fs::exists(staging())) << "a ready copy of the same release";
  fs::rename(staging(), players / "ready");
  if (!testing::make_symbolic_link(players / "ready", staging(), true)) {
    GTEST_SKIP() << "this system makes no symbolic link here";
  }
  before = players_files();
  Status swapped = swap_mod_folder(game, "modZornivel");
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), "Не вдалося замінити мод: " + kLinkMet);
  EXPECT_EQ(platform::entry_type(mod_folder(game, "modZornivel")), fs::file_type::directory) << "the old copy stays";
  EXPECT_TRUE(read_mod_stamp(game, "modZornivel"));
  EXPECT_EQ(players_files(), before);
}

TEST_F(PlantedLinksTest, ALinkedCopyOrStampIsNoCopyOfTheLaunchers) {
  ASSERT_TRUE(stage().ok());
  fs::rename(staging(), players / "copy");
  write("players/letter.json", slurp(players / "copy/zornivel.json"));
  const fs::path live = mod_folder(game, "modZornivel");
  fs::create_directories(live.parent_path());
  if (!testing::make_symbolic_link(players / "copy", live, true)) GTEST_SKIP() << "this system makes no symbolic link here";
  EXPECT_FALSE(read_stamp(live)) << "a linked copy";
  EXPECT_TRUE(inspect_copy(live).unstamped());

  fs::remove(live);
  fs::create_directories(live);
  ASSERT_TRUE(testing::make_symbolic_link(players / "letter.json", live / "zornivel.json"));
  EXPECT_FALSE(read_stamp(live)) << "a linked stamp";
}


// Swaps the stale folder of the staging copy for a link to the player's folder
// once the prune has listed the copy, when armed: between the look at an
// entry and the walk into it.
class SwapAtPrune : public platform::FileRaces {
 public:
  SwapAtPrune(fs::path staging, fs::path players) : staging_(std::move(staging)), players_(std::move(players)) {}
  void listed(const fs::path& folder) override {
    if (!armed || swapped || folder != staging_) return;
    swapped = true;
    fs::rename(staging_ / "stale", staging_.parent_path() / "stale-moved");
    if (!testing::make_symbolic_link(players_, staging_ / "stale", true)) linked = false;
  }

  bool armed = false, swapped = false, linked = true;

 private:
  fs::path staging_, players_;
};

TEST_F(PlantedLinksTest, AFolderSwappedForALinkWhileThePruneWalksIsRemovedAsALink) {
  write(staging() / "stale/a.txt", "stale");
  write(staging() / "stale/keep.txt", "stale");
  SwapAtPrune race(staging(), players);
  platform::ScopedFacility<platform::FileRaces> use(race);
  // Armed once files are placed: past the sweep of planted entries, before the prune.
  Status staged = stage([&](const InstallProgress& p) { race.armed = race.armed || p.phase == phase::kDownload; });
  ASSERT_TRUE(race.swapped);
  if (!race.linked) GTEST_SKIP() << "this system makes no symbolic link here";
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(players_files(), before);
  EXPECT_EQ(platform::entry_type(staging() / "stale"), fs::file_type::not_found);
  expect_real_copy(staging());
}

// A tree deeper than any path the system looks up, planted in the staging
// copy, is pruned whole: none of it goes live.
TEST_F(PlantedLinksTest, APlantedTreeOfAnyDepthIsPruned) {
  fs::create_directories(staging());
  if (!testing::make_deep_tree(staging() / "deep", 2600)) GTEST_SKIP() << "no tree that deep here";
  ASSERT_TRUE(stage().ok());
  EXPECT_FALSE(fs::exists(staging() / "deep"));
  expect_real_copy(staging());
}

// Only files and folders are the launcher's: a pipe planted at a staged path,
// or anywhere in the copy, goes before the files are placed.
TEST_F(PlantedLinksTest, APipeInTheStagingCopyIsRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "no pipes in folders here";
#else
  fs::create_directories(staging() / "sub");
  ASSERT_EQ(::mkfifo((staging() / "a.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((staging() / "sub/stray").c_str(), 0644), 0);
  Status staged = stage();
  ASSERT_TRUE(staged.ok()) << staged.error();
  expect_real_copy(staging());
  EXPECT_EQ(platform::entry_type(staging() / "sub/stray"), fs::file_type::not_found);
#endif
}

}  // namespace
}  // namespace zv
