/*
 * Checks the link sync on a throwaway game tree. The fixture lays down component copies with
 * stamps that list their files and links, and a fake process list decides whether the game counts
 * as running. The tests then sync and compare the tree by file identity, bytes and link count.
 * Tests of the copying fallback put the mods folder on a second volume and skip where none can be
 * had. A test that swaps `game` has to do so before it calls the helpers, since they read the
 * field when called.
 */
#include "install/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/sha256.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "platform/files.h"
#include "release/backup_copies.h"
#include "release/stamp.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Serves both as a link in the stamp and as the key of a file in the copy, so a bank under this
// key lies at the same relative path in both trees.
const std::string kUa = "content/content0/uapc.w3speech";

// The copies' folders are given relative to `game`, so one helper makes live, switched-off and
// backup copies alike.
class LinkSyncTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    // A bank that came from no copy; AStampCanOnlyLinkAnAddedVoiceBank later checks that its bytes
    // are untouched.
    write("game/content/content0/enpc.w3speech", "the game's own English bank");
  }

  // A copy of the component with the stamp listing the files and links.
  void copy(const std::string& folder, const std::map<std::string, std::string>& files,
            const std::vector<std::string>& links) {
    Stamp stamp;
    stamp.version = "1.0";
    for (const auto& [path, bytes] : files) {
      write(game / folder / path, bytes);
      // The hash is taken from the same bytes that were written, so the stamp is true until a test
      // changes a file afterwards.
      stamp.files[path] = sha256_hex(bytes);
    }
    stamp.links = links;
    // A false answer means the stamp was written. A failed ASSERT leaves only this helper, not the
    // test that called it.
    ASSERT_FALSE(write_stamp(game / folder, stamp));
  }
  fs::path target(const std::string& link = kUa) const { return game / link; }
  fs::path live(const std::string& path) const { return game / "mods/modZornivel" / path; }
  Result<std::vector<std::string>> sync() { return sync_links(game, "modZornivel"); }

  fs::path game;
  // Declared before `use_processes`, which refers to it: members are destroyed in reverse order,
  // so the facility is given back while the fake still exists.
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes{processes};
};

// Two recorded files share the bank's name, and the one recorded under the link's own path has to
// be the one linked. The second sync must answer the same list although the link is already there.
TEST_F(LinkSyncTest, LinksTheRecordedFileAndLeavesAnExistingLinkAsItIs) {
  copy("mods/modZornivel", {{kUa, "ukrainian bank"}, {"other/uapc.w3speech", "elsewhere"}}, {kUa});
  auto made = sync();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, std::vector<std::string>{kUa});
  EXPECT_TRUE(platform::same_file(target(), live(kUa)));

  made = sync();
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, std::vector<std::string>{kUa});
  EXPECT_TRUE(platform::same_file(target(), live(kUa)));
  // The two names are the copy's file and the game's entry; a third would mean that a sync had
  // left another link behind.
  EXPECT_EQ(link_count(live(kUa)), 2u) << "no second link, no temporary left";
  EXPECT_FALSE(fs::exists(game / "content/content0/uapc.w3speech.zornivel-tmp"));
}

// The files are given with b first, but the stamp's list is searched in key order, so the bank in
// a/ wins. The second half records no bank at all, which leaves the search through the copy's
// folders as the way to find one.
TEST_F(LinkSyncTest, FindsTheSourceByNameInKeyOrderThenInTheTree) {
  copy("mods/modZornivel", {{"b/uapc.w3speech", "from b"}, {"a/uapc.w3speech", "from a"}}, {kUa});
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(slurp(target()), "from a");

  fs::remove_all(game / "mods");
  // With the first half's bank gone, nothing at the link's place can affect the second half.
  fs::remove(target());
  copy("mods/modZornivel", {{"listed.txt", "x"}}, {kUa, "content/content0/frpc.w3speech"});
  write("game/mods/modZornivel/unlisted/deep/uapc.w3speech", "found by the search");
  auto made = sync();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, std::vector<std::string>{kUa}) << "a link whose file is nowhere is skipped";
  EXPECT_EQ(slurp(target()), "found by the search");
  EXPECT_FALSE(fs::exists(target("content/content0/frpc.w3speech")));
}

// Each case puts a file at the link's place and may add one more copy whose stamp lists that link.
// The file gives way when its bytes equal the live bank or the bank of such a copy of the same
// component. Equal size is not enough, and neither is a stamp without a matching bank.
TEST_F(LinkSyncTest, ReplacesOnlyAFileItCanTellAsItsOwn) {
  struct Case {
    const char* name;
    std::string existing;       // at the link's place
    std::string listed_in;      // a copy whose stamp lists the link, or empty
    std::string listed_bank;    // that copy's bank
    bool replaced;
  } cases[] = {
      {"a copy of the source", "ukrainian bank", "", "", true},
      {"the source's size, other bytes", "UKRAINIAN BANK", "", "", false},
      {"another size, listed by nothing", "a file of the player", "", "", false},
      {"the bank of the switched-off copy", "older", "mods_off/modZornivel", "older", true},
      {"the bank of a previous copy", "older", "mods_off/modZornivel.old", "older", true},
      {"the bank of a backup", "older", "mods_backup/modZornivel-1", "older", true},
      {"listed by a backup whose bank differs", "older", "mods_backup/modZornivel-1", "OLDER", false},
      {"listed by a backup without the bank", "older", "mods_backup/modZornivel-1", "", false},
      {"listed by another component's backup", "older", "mods_backup/modZornivelVideo-1", "older", false},
      {"listed by a backup without the hyphen", "older", "mods_backup/modZornivel1", "older", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from an empty tree, so a backup from an earlier case cannot vouch for this
    // one's file.
    fs::remove_all(game);
    copy("mods/modZornivel", {{kUa, "ukrainian bank"}}, {kUa});
    write("game/" + kUa, c.existing);
    if (!c.listed_in.empty()) {
      std::map<std::string, std::string> files;
      // With no bank given, the extra copy still gets a stamp that lists the link, but has no file
      // to compare with.
      if (!c.listed_bank.empty()) files[kUa] = c.listed_bank;
      copy(c.listed_in, files, {kUa});
    }
    auto made = sync();
    if (c.replaced) {
      ASSERT_TRUE(made.ok()) << made.error();
      EXPECT_TRUE(platform::same_file(target(), live(kUa)));
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), "У грі вже є " + kUa + ", лаунчер його не замінює");
      // A refusal must also leave the player's bytes as they were.
      EXPECT_EQ(slurp(target()), c.existing);
    }
  }
}

// Links are taken in the stamp's order. The first two have a file of their name in the copy, yet
// are passed over without an error; the third is made; the path that climbs out of the tree ends
// the sync with its message.
TEST_F(LinkSyncTest, AStampCanOnlyLinkAnAddedVoiceBank) {
  copy("mods/modZornivel",
       {{"x.dll", "code"}, {"enpc.w3speech", "not the game's"}, {"frpc.w3speech", "french"}},
       {"bin/x64_dx12/x.dll", "content/content0/enpc.w3speech", "content/content0/frpc.w3speech", "../x",
        "content/content0/depc.w3speech"});
  auto made = sync();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "Небезпечний шлях посилання: ../x");
  EXPECT_FALSE(fs::exists(game / "bin/x64_dx12/x.dll"));
  // Had this link been treated like the others, the sync would have stopped at it with the message
  // about a file already there.
  EXPECT_EQ(slurp(game / "content/content0/enpc.w3speech"), "the game's own English bank");
  EXPECT_TRUE(platform::same_file(target("content/content0/frpc.w3speech"), live("frpc.w3speech")))
      << "the links before the unsafe one stay made";
}

// Both texts are 22 bytes long and differ only in case, so size and name match while the bytes do
// not. Sync and removal must both leave the game's file alone.
TEST_F(LinkSyncTest, AnEditedStampNeverTakesAGameBankOfTheSameNameAndSize) {
  const std::string german = "content/content0/depc.w3speech";
  write("game/" + german, "the game's German bank");
  copy("mods/modZornivel", {{"depc.w3speech", "THE GAME'S GERMAN BANK"}}, {german});
  auto made = sync();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "У грі вже є " + german + ", лаунчер його не замінює");
  remove_stamp_links(game, "modZornivel");  // as an update does before its swap
  EXPECT_EQ(slurp(game / german), "the game's German bank");
}

TEST_F(LinkSyncTest, NothingIsTouchedWhileTheGameRunsOrWithoutAStamp) {
  // A missing live copy is a success with an empty list, not an error.
  EXPECT_EQ(sync().value(), std::vector<std::string>{}) << "no live copy";
  copy("mods/modZornivel", {{kUa, "bank"}}, {});
  EXPECT_EQ(sync().value(), std::vector<std::string>{}) << "no links";
  // The stamp now has a link that could be made, so the running game is what holds the sync back.
  copy("mods/modZornivel", {{kUa, "bank"}}, {kUa});
  processes.running = {"witcher3.exe"};
  EXPECT_EQ(sync().value(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target()));
}

// A mod folder on another volume (the memory folder, /dev/shm on Linux) than
// the game's tree: no hard link can join them.
TEST_F(LinkSyncTest, WithoutHardLinksTheBankIsCopiedOnceAndKeptWhileItsBytesAreTheSame) {
  const std::optional<fs::path> split = testing::folder_linked_across_volumes(root() / "split", memory_folder());
  if (!split) GTEST_SKIP() << "no second volume a link can reach here";
  // From here on the helpers work in the split tree, not in the one SetUp made.
  game = *split;
  copy("mods/modZornivel", {{kUa, "ukrainian bank"}}, {kUa});

  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(slurp(target()), "ukrainian bank");
  // Equal bytes in two separate files show that the bank was copied and not linked.
  EXPECT_FALSE(platform::same_file(target(), live(kUa)));
  // A fresh copy would carry the present time, so an hour-old time that survives the sync proves
  // that the file was not written again.
  const auto earlier = fs::last_write_time(target()) - std::chrono::hours(1);
  set_write_time(target(), earlier);
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(fs::last_write_time(target()), earlier) << "the same bytes stay";

  // Other bytes of the same size: nothing tells it from a file of the game's.
  write(target(), "UKRAINIAN BANK");
  ASSERT_FALSE(sync().ok());
  EXPECT_EQ(slurp(target()), "UKRAINIAN BANK");
}

// A copy's file that is a link to the game's own bank is no bank of the
// copy's: neither removing the copy's links nor a sync takes the game's file.
TEST_F(LinkSyncTest, ACopysFileLinkedToTheGamesBankIsNeverTakenForTheCopysBank) {
  const std::string fr = "content/content0/frpc.w3speech";
  for (const bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "an absolute link" : "a relative link");
    write(target(fr), "the game's own French bank");
    copy("mods/modZornivel", {{"content/frpc.w3speech", "x"}}, {fr});
    // A link cannot be made at a name already taken, so the recorded file goes first.
    fs::remove(live("content/frpc.w3speech"));
    // The link lies in mods/modZornivel/content, three folders below the game's root, hence the
    // three steps up.
    const fs::path to = absolute ? target(fr) : fs::path("../../../content/content0/frpc.w3speech");
    if (!testing::make_symbolic_link(to, live("content/frpc.w3speech"))) {
      GTEST_SKIP() << "this system makes no symbolic link here";
    }
    // Proves that the link really reaches the game's bank; a dangling one would make the checks
    // below pass for nothing.
    ASSERT_EQ(slurp(live("content/frpc.w3speech")), "the game's own French bank");
    remove_stamp_links(game, "modZornivel");
    EXPECT_EQ(slurp(target(fr)), "the game's own French bank");
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(slurp(target(fr)), "the game's own French bank");
    EXPECT_EQ(platform::entry_type(target(fr)), fs::file_type::regular);
    // The second pass lays the copy down anew instead of writing through the link left by the
    // first.
    fs::remove_all(game / "mods");
  }
}

// Plants a symbolic link to the player's file at the first new file's name,
// just before it is made, as a racing process would.
class PlantLinkAtCreate : public platform::FileRaces {
 public:
  explicit PlantLinkAtCreate(fs::path victim) : victim_(std::move(victim)) {}
  void creating(const fs::path& file) override {
    // Once a link is planted, later files are left alone. Where the system makes no link,
    // `planted` stays empty and the test can tell.
    if (planted.empty() && testing::make_symbolic_link(victim_, file)) planted = file;
  }
  fs::path planted;

 private:
  fs::path victim_;
};

TEST_F(LinkSyncTest, ALinkPlantedAtTheCopysTemporaryNameTakesOnlyTheName) {
  const std::optional<fs::path> split = testing::folder_linked_across_volumes(root() / "split", memory_folder());
  if (!split) GTEST_SKIP() << "no second volume a link can reach here";
  game = *split;
  copy("mods/modZornivel", {{kUa, "ukrainian bank"}}, {kUa});
  const fs::path victim = write("players/victim.txt", "the player's");
  PlantLinkAtCreate race(victim);
  platform::ScopedFacility<platform::FileRaces> use(race);
  ASSERT_TRUE(sync().ok());
  if (race.planted.empty()) GTEST_SKIP() << "this system makes no symbolic link here";
  // Shows that the race hit the temporary name next to the target, the first file the sync
  // creates.
  EXPECT_EQ(race.planted, target().string() + ".zornivel-tmp");
  // Writing through the planted link would have put the bank's bytes into this file.
  EXPECT_EQ(slurp(victim), "the player's");
  EXPECT_EQ(platform::entry_type(target()), fs::file_type::regular);
  EXPECT_EQ(slurp(target()), "ukrainian bank");
}

// A folder of the wanted name is no match itself but is still searched, and a name that differs in
// case does not count.
TEST(FindFileNamedTest, SearchesSubFoldersAndMatchesTheExactName) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("zv-find-" + std::to_string(::getpid()));
  fs::create_directories(root / "a/uapc.w3speech");  // a folder of that name does not count
  std::ofstream(root / "a/UAPC.w3speech") << "x";
  EXPECT_FALSE(find_file_named(root, "uapc.w3speech"));
  std::ofstream(root / "a/uapc.w3speech/uapc.w3speech") << "x";
  EXPECT_EQ(find_file_named(root, "uapc.w3speech"), root / "a/uapc.w3speech/uapc.w3speech");
  // A starting folder that does not exist gives no result rather than an exception.
  EXPECT_FALSE(find_file_named(root / "missing", "uapc.w3speech"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace zv
