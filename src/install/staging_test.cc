/*
 * Stages a small component from a local release server into a temporary game folder, then checks
 * the files placed, the stamp, the progress events and the server's request counts. The fixture
 * publishes three files, runs the staging with an event recorder, and can move the result to where
 * the live copy belongs, so that a second run plays the part of an update. Request counts tell a
 * reused file from a fetched one, and `is_staged_copy_ready` tells whether a finished stamp stands
 * for a given release. Failures are set up beforehand, either as a refused request or as a folder
 * blocking the stamp.
 */
#include "install/staging.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

using testing::served_file;
using testing::test_bytes;

class StagingTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    fs::create_directories(game);
    // The contents are 5, 3000 and 5000 bytes, which gives the 8005 expected of the last progress
    // event.
    v1 = testing::make_component("voice", "modZornivel", "1.0",
                                 {served_file(server, "a.txt", "alpha"), served_file(server, "sub/b.bin", test_bytes(3000, 1)),
                                  served_file(server, "sub/deep/c.bin", test_bytes(5000, 2))});
  }

  // Events pile up over the runs of one test, so a test that looks at a later run alone has to
  // clear them first.
  Status stage(const Component& component, const std::optional<std::string>& channel = std::nullopt) {
    return stage_component(*http, game, component, channel, [this](const InstallProgress& p) { events.push_back(p); },
                           clock);
  }
  fs::path staged(const std::string& path) const { return staging_folder(game, "modZornivel") / path; }
  // The staged copy made live by hand, as the swap would.
  void make_live() {
    // The rename needs `mods` to exist. Afterwards no staging copy is left, so the next run can
    // reuse files only from the live one.
    fs::create_directories(game / "mods");
    fs::rename(staging_folder(game, "modZornivel"), mod_folder(game, "modZornivel"));
  }

  fs::path game;
  Component v1;
  testing::ReleaseServer server;
  // Declared after `server`, so the client is destroyed before the server it talks to.
  std::shared_ptr<HttpClient> http = *HttpClient::create({});
  testing::ManualClock clock;
  std::vector<InstallProgress> events;
};

TEST_F(StagingTest, AFirstRunBuildsEveryFileAndWritesTheStampLast) {
  // The digest must match the downloaded bytes whatever its case.
  v1.files[0].sha256 = testing::ascii_upper(v1.files[0].sha256);
  v1.files[1].link = "content/content0/uapc.w3speech";
  // Two entries name the same link, and the stamp has to list it once.
  v1.files[2].link = "content/content0/uapc.w3speech";
  v1.build = "20261108-1405";
  ASSERT_TRUE(stage(v1, "beta").ok());
  EXPECT_EQ(slurp(staged("a.txt")), "alpha");
  EXPECT_EQ(slurp(staged("sub/deep/c.bin")), test_bytes(5000, 2));
  // The staging folder itself becomes the live one, so whatever is left in it would go live too.
  EXPECT_FALSE(fs::exists(staged(".dl")));

  std::optional<Stamp> stamp = read_stamp(staging_folder(game, "modZornivel"));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->component, "voice");
  EXPECT_EQ(stamp->version, "1.0");
  EXPECT_EQ(stamp->channel, "beta");
  EXPECT_EQ(stamp->build, "20261108-1405");
  EXPECT_EQ(stamp->files.at("a.txt"), sha256_hex("alpha")) << "recorded in lower case";
  EXPECT_EQ(stamp->sizes.at("sub/deep/c.bin"), 5000u);
  EXPECT_EQ(stamp->links, std::vector<std::string>{"content/content0/uapc.w3speech"});
  EXPECT_TRUE(is_staged_copy_ready(game, v1));

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().phase, "swap");
  EXPECT_EQ(events.back().done_bytes, 8005u);
  EXPECT_EQ(events.back().total_bytes, 8005u);
  for (const FileEntry& entry : v1.files) {
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [&](const InstallProgress& p) { return p.file == entry.path && p.phase == "download"; }))
        << entry.path << " announced";
  }
}

TEST_F(StagingTest, AReadyCopyIsLeftAloneWithoutARequestOrAnEvent) {
  ASSERT_TRUE(stage(v1).ok());
  // Counted after the first run, so the comparison below measures the second run alone.
  const int requests = server.total_requests();
  events.clear();
  fs::remove(staged("a.txt"));  // the stamp alone decides
  ASSERT_TRUE(stage(v1).ok());
  EXPECT_EQ(server.total_requests(), requests);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(staged("a.txt")));
}

TEST_F(StagingTest, AStagedCopyIsReadyOnlyForTheSameRelease) {
  ASSERT_TRUE(stage(v1).ok());
  Component fewer = v1;
  fewer.files.pop_back();
  Component other_build = v1;
  other_build.build = "20261108-1405";
  Component other_digest = v1;
  other_digest.files[1].sha256 = sha256_hex("re-published");
  Component other_path = v1;
  other_path.files[1].path = "sub/renamed.bin";
  Component duplicate = v1;  // as many entries as the stamp, one path twice
  // The entries are now a.txt, sub/b.bin and sub/b.bin. Their count equals the stamp's three and
  // each pair is found in it, so counting and looking up would accept a release that lacks
  // sub/deep/c.bin.
  duplicate.files[2] = v1.files[1];
  Component upper = v1;
  upper.files[0].sha256 = testing::ascii_upper(v1.files[0].sha256);
  Component other_version = v1;
  // Versions are compared as text: "1.0.0" is not "1.0", even if both would rank the same as
  // numbers.
  other_version.version = "1.0.0";
  struct Case {
    const char* name;
    const Component& component;
    bool ready;
  } cases[] = {
      {"the same release", v1, true},          {"a file fewer", fewer, false},
      {"another build", other_build, false},   {"another digest", other_digest, false},
      {"another path", other_path, false},     {"a path twice", duplicate, false},
      {"digest in upper case", upper, true},   {"version written otherwise", other_version, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_staged_copy_ready(game, c.component), c.ready) << c.name;
  EXPECT_FALSE(is_staged_copy_ready(root() / "elsewhere", v1)) << "no staged copy";
}

TEST_F(StagingTest, AnUpdateLinksUnchangedFilesAndFetchesOnlyTheChangedOne) {
  ASSERT_TRUE(stage(v1).ok());
  make_live();
  Component v2 = v1;
  v2.version = "1.1";
  // Path and size stay the same and only the bytes differ, so the digest has to reveal the change.
  v2.files[2] = served_file(server, "sub/deep/c.bin", test_bytes(5000, 3));
  const int before = server.total_requests();
  ASSERT_TRUE(stage(v2).ok());
  EXPECT_EQ(server.total_requests(), before + 1);
  EXPECT_EQ(server.requests("/files/" + v2.files[2].sha256), 1);
  const fs::path live = mod_folder(game, "modZornivel");
  // Being the same file proves a hard link; equal contents would also pass for a copy.
  EXPECT_TRUE(platform::same_file(live / "a.txt", staged("a.txt")));
  EXPECT_TRUE(platform::same_file(live / "sub/b.bin", staged("sub/b.bin")));
  EXPECT_FALSE(platform::same_file(live / "sub/deep/c.bin", staged("sub/deep/c.bin")));
  // The changed file has to be a new one. Writing through a link shared with the live copy would
  // alter the live file as well.
  EXPECT_EQ(slurp(live / "sub/deep/c.bin"), test_bytes(5000, 2)) << "the live copy keeps its file";
  EXPECT_EQ(slurp(staged("sub/deep/c.bin")), test_bytes(5000, 3));
}

TEST_F(StagingTest, ARunThatFailsAtTheThirdFileIsContinuedByTheNext) {
  const std::string third = "/files/" + v1.files[2].sha256;
  server.fail_next(third, 404, 1);
  Status failed = stage(v1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Сервер завантаження відповів 404 Not Found для " + server.url(third));
  EXPECT_FALSE(is_staged_copy_ready(game, v1));
  EXPECT_EQ(slurp(staged("a.txt")), "alpha") << "what was placed stays";

  ASSERT_TRUE(stage(v1).ok());
  // One request each over both runs: the second run took these files from what the first had
  // placed.
  EXPECT_EQ(server.requests("/files/" + v1.files[0].sha256), 1);
  EXPECT_EQ(server.requests("/files/" + v1.files[1].sha256), 1);
  // One refused request in the first run and one answered in the second, so a 404 is not tried
  // again within a run.
  EXPECT_EQ(server.requests(third), 2);
  EXPECT_TRUE(is_staged_copy_ready(game, v1));
}

TEST_F(StagingTest, AStagedCopyOfAnotherReleaseIsNoLongerReadyOnceARunChangesIt) {
  ASSERT_TRUE(stage(v1).ok());  // staged, never swapped
  Component v2 = v1;
  v2.version = "2.0";
  v2.files[0] = served_file(server, "a.txt", "alpha two");
  v2.files[2] = served_file(server, "sub/deep/c.bin", test_bytes(5000, 9));
  // Entries are placed in order, so a.txt is already replaced when the third file fails.
  server.fail_next("/files/" + v2.files[2].sha256, 404, 1);
  ASSERT_FALSE(stage(v2).ok());
  EXPECT_EQ(slurp(staged("a.txt")), "alpha two");
  // Readiness is read from the stamp alone. Had the first stamp survived this run, the copy would
  // count as 1.0 while holding the a.txt of 2.0, and a swap could put that mixture live.
  EXPECT_FALSE(is_staged_copy_ready(game, v1)) << "a.txt is no longer the first release's";
}

TEST_F(StagingTest, LeftoversOfAnOlderLayoutArePrunedAndTheRootIsKept) {
  write("game/mods_off/modZornivel.new/old/deeper/x.bin", "stale");
  write("game/mods_off/modZornivel.new/sub/stale.txt", "stale");
  // A stamp that matches no release, so the run cannot take the folder for a finished copy.
  write("game/mods_off/modZornivel.new/zornivel.json", "{}");
  ASSERT_TRUE(stage(v1).ok());
  EXPECT_FALSE(fs::exists(staged("old")));
  EXPECT_FALSE(fs::exists(staged("sub/stale.txt")));
  // Pruning goes file by file: `sub` stays for the file the release lists, though its stale
  // neighbour is deleted.
  EXPECT_TRUE(fs::exists(staged("sub/b.bin")));

  // With an empty set nothing is kept, so every file and subfolder goes and just the folder passed
  // in remains.
  prune_staging_folder(game / "mods_off", staging_folder(game, "modZornivel"), {});
  EXPECT_TRUE(fs::is_directory(staging_folder(game, "modZornivel")));
  EXPECT_TRUE(fs::is_empty(staging_folder(game, "modZornivel")));
}

TEST_F(StagingTest, TheStampThatCannotBeWrittenLeavesTheCopyNotReady) {
  fs::create_directories(staged("zornivel.json/blocked"));  // a folder where the stamp goes
  Component with_folder = v1;
  // The entry puts a listed file inside the blocking folder, so pruning has to keep that folder.
  // Without it the folder would be cleared away as a leftover and the stamp could be written.
  with_folder.files.push_back(served_file(server, "zornivel.json/blocked/x", "x"));
  Status failed = stage(with_folder);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_FALSE(is_staged_copy_ready(game, with_folder));
}

TEST_F(StagingTest, EstimatedSizesFollowThePlanOfTheEntry) {
  FileEntry downloaded = v1.files[0];
  FileEntry patched;
  // The 999 here and in the recipe entry is a decoy: an estimate that returned it would have
  // ignored the patches or recipes.
  patched.size = 999;
  patched.from_game = "content/content0/plpc.w3speech";
  patched.patches = std::vector<Patch>{{"aa", "u", 40, "bb"}, {"cc", "u", 70, "dd"}};
  FileEntry assembled;
  assembled.size = 999;
  // The second recipe is smaller but needs missing.bin, which the empty game folder does not hold,
  // so the estimate is 30 and not 20.
  assembled.assemble = {{"u", 30, "ee", {}}, {"u", 20, "ff", {{"missing.bin", 1}}}};
  // With no source at all, the estimate falls back to the entry's own size.
  FileEntry nothing;
  nothing.size = 12;
  EXPECT_EQ(estimated_file_size(game, downloaded), 5u);
  EXPECT_EQ(estimated_file_size(game, patched), 70u) << "no cached digest: the largest patch";
  EXPECT_EQ(estimated_file_size(game, assembled), 30u) << "the usable recipe";
  EXPECT_EQ(estimated_file_size(game, nothing), 12u);
}

}  // namespace
}  // namespace zv
