/*
 * Runs the detection of installed component copies against small game folders built on disk, and
 * checks the state, version, flags and action that come out. The fixture writes a one-file copy
 * under `mods` or `mods_off`, with or without a stamp, and builds a release on offer whose digest,
 * size and build agree with that stamp by default. A test then breaks one of these agreements and
 * queries again. The Workshop cases go through game_component_state, which adds those copies to
 * the result, while the others call detect_component_state directly.
 */
#include "release/component_state.h"

#include <gtest/gtest.h>

#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "game/component_states.h"
#include "platform/facility.h"
#include "platform/fake/registry_fake.h"
#include "platform/files.h"
#include "release/stamp.h"
#include "shell/file_memo.h"
#include "support/temp_home.h"
#ifndef _WIN32
#include "support/pipe_at_open.h"
#endif

namespace zv {
namespace {

namespace fs = std::filesystem;

// Has to stay the digest of what place() writes into a.txt. If the two drift apart, freshly placed
// copies count as tampered and most expected actions turn into restore.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"

// A manifest entry that agrees with the file place() writes: 3 bytes and the digest of "abc". The
// path is free, so a test can offer a file the stamp does not record.
FileEntry entry(const std::string& path) {
  FileEntry e;
  e.path = path;
  e.size = 3;
  e.sha256 = kAbc;
  return e;
}

// The odd rows fix the parsing rules. Several small v's are dropped, but a capital V is not, so
// "V1" is no number, counts 0, and 0.2 < 1.2. Digits before a letter still count ("2b" is 2),
// while a part that starts with a letter counts 0. So does a part too large for 64 bits, such as
// the twenty nines, which makes that version equal to 1.0.
TEST(Versions, CompareByDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.10", "1.9", std::strong_ordering::greater}, {"v1.2", "1.2.0", std::strong_ordering::equal},
      {"vv1.2", "1.2", std::strong_ordering::equal},  {"V1.2", "1.2", std::strong_ordering::less},
      {"", "0", std::strong_ordering::equal},         {"1.2b", "1.2", std::strong_ordering::equal},
      {"1.rc1", "1.0", std::strong_ordering::equal},  {"2", "10", std::strong_ordering::less},
      {"1.99999999999999999999", "1.0", std::strong_ordering::equal},
      {"0.3.2", "0.3.10", std::strong_ordering::less},
  };
  // Compares the ordering itself rather than a bool, so an equal result cannot pass for less or
  // greater.
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

class ComponentStates : public testing::TempHome {
 protected:
  // What lies in a folder: nothing, a file without a stamp, or a stamped copy whose channel is
  // null (stable) or "beta". The stamp is the one difference between manual and the last two.
  enum class Copy { absent, manual, stable, beta };

  fs::path game() const { return root() / "game"; }

  // Writes one copy below the game folder. For a manual copy the id, version and build are
  // ignored, since they exist in the stamp alone. It adds files and never clears the folder, so a
  // test that places twice has to remove the old tree itself.
  void place(const std::string& folder, Copy copy, const std::string& id, const std::string& version,
             const std::string& build = "20250101-0000") {
    if (copy == Copy::absent) return;
    fs::create_directories(game() / folder);
    write("game/" + folder + "/a.txt", "abc");
    if (copy == Copy::manual) return;
    // The quotes belong to the value: the stamp needs a bare JSON null for stable and a quoted
    // string for beta.
    std::string channel = copy == Copy::beta ? R"("beta")" : "null";
    // The digest and size recorded here match the a.txt just written, so a placed copy is intact
    // until a test changes it.
    write("game/" + folder + "/zornivel.json",
          R"({"component":")" + id + R"(","version":")" + version +
              R"(","installed_at":"2025-01-02T03:04:05Z","files":{"a.txt":")" + kAbc + R"("},"sizes":{"a.txt":3},)" +
              R"("channel":)" + channel + R"(,"build":")" + build + R"("})");
  }

  // The release on offer. Its default build is the same as that of place(), so equal versions do
  // not look rebuilt unless a test passes another build. An empty version stands for no release,
  // yet the size stays 3, which the JSON test at the end relies on.
  static Component offered(const std::string& id, const std::string& version, const std::string& build = "20250101-0000") {
    Component c{id, id, id == "voice" ? "modZornivel" : "modZornivelVideo", version, 3, {}, build};
    // Without a release there is nothing to compare the copy with, so the file list stays empty
    // too.
    if (!version.empty()) c.files.push_back(entry("a.txt"));
    return c;
  }
};

// Rows pin the precedence of the rules as well as their results. A voice copy from the beta leaves
// it although it is not wished, so that rule comes before the wish. Joining the beta comes before
// the version test: the video at 2.0 gets an update although the offer is 1.0. Joining needs both
// the player's setting and a beta manifest, as the row with beta settings alone shows.
TEST_F(ComponentStates, TheFirstMatchingRuleGivesTheAction) {
  struct Case {
    const char* rule;
    std::string id;
    bool wished;
    Copy live;
    std::string live_version;
    Copy off;
    bool beta_settings;
    bool beta_manifest;
    std::string latest;
    const char* action;
  } cases[] = {
      {"voice leaves the beta even unwished", "voice", false, Copy::beta, "1.0", Copy::absent, false, false, "", "from_beta"},
      {"wished video stays on a beta copy", "video", true, Copy::beta, "1.0", Copy::absent, false, false, "1.1", ""},
      {"unwished video beta copy is disabled", "video", false, Copy::beta, "1.0", Copy::absent, false, false, "", "disable"},
      {"unwished and absent", "voice", false, Copy::absent, "", Copy::stable, false, false, "1.0", ""},
      {"unwished live copy", "voice", false, Copy::manual, "", Copy::absent, false, false, "1.0", "disable"},
      {"voice joins the beta", "voice", true, Copy::stable, "1.0", Copy::absent, true, true, "1.0", "to_beta"},
      {"video joins the beta by update", "video", true, Copy::stable, "2.0", Copy::absent, true, true, "1.0", "update"},
      {"beta settings alone do not join", "voice", true, Copy::stable, "1.0", Copy::absent, true, false, "1.0", ""},
      {"manual voice joins the beta", "voice", true, Copy::manual, "", Copy::absent, true, true, "1.0", "to_beta"},
      {"stable off copy installs the beta", "voice", true, Copy::absent, "", Copy::stable, true, true, "1.0", "install"},
      {"beta off copy is enabled", "voice", true, Copy::absent, "", Copy::beta, true, true, "1.0", "enable"},
      {"newer release", "voice", true, Copy::stable, "1.9", Copy::absent, false, false, "1.10", "update"},
      {"same release with a leading v", "voice", true, Copy::stable, "v1.2", Copy::absent, false, false, "1.2.0", ""},
      {"no release on offer", "voice", true, Copy::stable, "1.0", Copy::absent, false, false, "", ""},
      {"manual copy is replaced", "voice", true, Copy::manual, "", Copy::absent, false, false, "1.0", "replace"},
      {"manual copy without release", "voice", true, Copy::manual, "", Copy::absent, false, false, "", ""},
      {"nothing installed", "voice", true, Copy::absent, "", Copy::absent, false, false, "1.0", "install"},
      {"nothing installed nor offered", "voice", true, Copy::absent, "", Copy::absent, false, false, "", ""},
      {"manual off copy with release", "voice", true, Copy::absent, "", Copy::manual, false, false, "1.0", "enable_update"},
      {"manual off copy", "voice", true, Copy::absent, "", Copy::manual, false, false, "", "enable"},
      {"older off copy", "voice", true, Copy::absent, "", Copy::stable, false, false, "1.1", "enable_update"},
      {"current off copy", "voice", true, Copy::absent, "", Copy::stable, false, false, "1.0", "enable"},
  };
  for (const Case& c : cases) {
    // The rows share one game folder, so a copy left from the row before would give the next one a
    // wrong live or switched-off copy.
    fs::remove_all(game());
    Component component = offered(c.id, c.latest);
    place("mods/" + component.dir, c.live, c.id, c.live_version);
    // The switched-off copy is at version 1.0 in all rows, so an offer of 1.1 makes it older
    // (enable_update) and an offer of 1.0 makes it current (enable).
    place("mods_off/" + component.dir, c.off, c.id, "1.0");
    PersistedSettings settings = default_settings();
    settings.channel = c.beta_settings ? "beta" : "stable";
    settings.components[c.id] = c.wished;
    auto manifest_channel = c.beta_manifest ? std::optional<std::string>("beta") : std::nullopt;
    ComponentState state = detect_component_state(game(), component, settings, manifest_channel);
    // No action is compared as an empty string, which lets the table hold plain text. The rule is
    // printed on failure because the rows share this line.
    EXPECT_EQ(state.action ? std::string(to_string(*state.action)) : "", c.action) << c.rule;
    EXPECT_EQ(state.wish, c.wished) << c.rule;
  }
}


// A version is shown only for a copy the launcher stamped that is the one to
// go by: a hand-installed live copy has none, whatever is switched off.
TEST_F(ComponentStates, TheCopiesGiveTheStateAndItsVersion) {
  // The live copy gets version 2.0 and the switched-off one 1.0, so the version shown also tells
  // which of the two was read. No release is on offer, which keeps version comparison out of the
  // result.
  struct Case {
    Copy live;
    Copy off;
    const char* state;
    std::optional<std::string> version;
  } cases[] = {
      {Copy::stable, Copy::stable, "ours", "2.0"}, {Copy::stable, Copy::absent, "ours", "2.0"},
      {Copy::manual, Copy::stable, "manual", {}},  {Copy::manual, Copy::absent, "manual", {}},
      {Copy::absent, Copy::absent, "none", {}},    {Copy::absent, Copy::manual, "off_manual", {}},
      {Copy::absent, Copy::stable, "off", "1.0"},
  };
  for (const Case& c : cases) {
    fs::remove_all(game());
    place("mods/modZornivel", c.live, "voice", "2.0");
    place("mods_off/modZornivel", c.off, "voice", "1.0");
    ComponentState state = detect_component_state(game(), offered("voice", ""), default_settings(), std::nullopt);
    EXPECT_EQ(to_string(state.state), std::string(c.state)) << c.state;
    EXPECT_EQ(state.version, c.version) << c.state;
  }
}
// The version is 1.0 on both sides and just the build differs, so the update asked for here comes
// from the rebuilt flag and not from compare_versions.
TEST_F(ComponentStates, AnotherBuildOfTheSameReleaseIsRebuilt) {
  Component component = offered("voice", "1.0", "20250202-0000");
  place("mods/modZornivel", Copy::stable, "voice", "1.0", "20250101-0000");
  ComponentState state = detect_component_state(game(), component, default_settings(), std::nullopt);
  EXPECT_TRUE(state.rebuilt);
  EXPECT_EQ(state.action, ComponentAction::update);

  component.build = "20250101-0000";  // builds compare without case, files by path and digest
  EXPECT_FALSE(detect_component_state(game(), component, default_settings(), std::nullopt).rebuilt);
  // Version and build agree again, so a digest that differs from the recorded one is enough to
  // make another build.
  component.files[0].sha256 = std::string(64, '0');
  EXPECT_TRUE(detect_component_state(game(), component, default_settings(), std::nullopt).rebuilt);
  // a.txt matches its record, but b.txt is offered and not recorded: a file added to the release
  // counts as well.
  component.files = {entry("a.txt"), entry("b.txt")};
  EXPECT_TRUE(detect_component_state(game(), component, default_settings(), std::nullopt).rebuilt);
  // A path offered twice with the recorded digest is one file; a recorded
  // file offered by no entry makes another build.
  component.files = {entry("a.txt"), entry("a.txt")};
  EXPECT_FALSE(is_rebuilt(*read_stamp(game() / "mods/modZornivel"), component));
  // Offer and stamp list one file each here, so equal counts do not make equal builds; the paths
  // have to match.
  component.files = {entry("zornivel.json")};
  EXPECT_TRUE(is_rebuilt(*read_stamp(game() / "mods/modZornivel"), component));
}

// Goes through the ways a copy can stop matching its stamp, each on top of the files left by the
// step before. The untouched copy is checked first, so a later verdict is owed to the change made.
TEST_F(ComponentStates, TamperingIsFoundBySizeAndBySmallFilesDigest) {
  Component component = offered("voice", "1.0");
  place("mods/modZornivel", Copy::stable, "voice", "1.0");
  const fs::path live = game() / "mods/modZornivel";
  EXPECT_FALSE(detect_component_state(game(), component, default_settings(), std::nullopt).tampered);

  write("game/mods/modZornivel/a.txt", "abd");  // same size, other content
  ComponentState state = detect_component_state(game(), component, default_settings(), std::nullopt);
  EXPECT_TRUE(state.tampered);
  // The installed version equals the one on offer, so without the tamper verdict there would be no
  // action at all.
  EXPECT_EQ(state.action, ComponentAction::restore);

  // A missing file is noticed even with no release on offer, so the check does not depend on the
  // manifest having files.
  fs::remove(live / "a.txt");
  EXPECT_TRUE(detect_component_state(game(), offered("voice", ""), default_settings(), std::nullopt).tampered);

  // Files of 1 MiB and more are compared by size only.
  const std::string big(2 << 20, 'x');
  // 2 << 20 is 2 MiB, above the 1 MiB border. The stamp below records the right size but a digest
  // that cannot match, so the copy passes only because the digest is not compared.
  write("game/mods/modZornivel/a.txt", big);
  write("game/mods/modZornivel/zornivel.json",
        R"({"component":"voice","version":"1.0","installed_at":"x","files":{"a.txt":"00"},"sizes":{"a.txt":)" +
            std::to_string(big.size()) + "}}");
  EXPECT_FALSE(detect_component_state(game(), component, default_settings(), std::nullopt).tampered);

  // A recorded path that leaves the copy is never looked at, and marks it.
  write("game/mods/modZornivel/zornivel.json",
        R"({"version":"1.0","installed_at":"x","files":{"../../outside":"00"}})");
  // The recorded path climbs out of the mod folder. That alone marks the copy, whether or not such
  // a file exists.
  EXPECT_TRUE(detect_component_state(game(), component, default_settings(), std::nullopt).tampered);
}

#ifndef _WIN32
using testing::PipeAtOpen;

// Opening a pipe for reading normally blocks until somebody writes to it, so a hash that simply
// opened the path could hang the query. The file is intact when placed, and the swap happens
// between the look at the file and its opening.
TEST_F(ComponentStates, AFileSwappedForAPipeAsItIsHashedIsTamperedNeverWaitedOn) {
  place("mods/modZornivel", Copy::stable, "voice", "1.0");
  PipeAtOpen race(game() / "mods/modZornivel/a.txt");
  // In force until the end of the test's scope, so the swap cannot reach the file access of other
  // tests.
  platform::ScopedFacility<platform::FileRaces> use(race);
  EXPECT_TRUE(detect_component_state(game(), offered("voice", "1.0"), default_settings(), std::nullopt).tampered);
  // Shows that the swap took place, and so that the verdict above was reached through it.
  EXPECT_TRUE(race.swapped);
}
#endif

// Two independent signs mark a copy as managed by Vortex: a path in the deployment file, or a
// marker file in the mod's own folder. Without either, an unstamped live copy has the origin
// "zip".
TEST_F(ComponentStates, AVortexCopyAsksForAcknowledgement) {
  Component component = offered("voice", "1.0");
  place("mods/modZornivel", Copy::manual, "voice", "");
  // The doubled backslash is JSON's escape for one. The path is in capitals on purpose: the folder
  // name has to be matched without regard to case and up to the separator.
  write("game/mods/vortex.deployment.json", R"({"files":[{"relPath":"MODZORNIVEL\\content"}]})");
  PersistedSettings settings = default_settings();
  ComponentState state = detect_component_state(game(), component, settings, std::nullopt);
  EXPECT_EQ(state.origin, "vortex");
  EXPECT_EQ(state.needs_ack, std::vector<std::string>{"vortex"});

  // The acknowledgement is kept per component and kind, so this one answers for the voice and
  // Vortex and nothing else.
  settings.acks["voice"] = {"vortex"};
  EXPECT_TRUE(detect_component_state(game(), component, settings, std::nullopt).needs_ack.empty());

  fs::remove(game() / "mods/vortex.deployment.json");
  EXPECT_EQ(detect_component_state(game(), component, settings, std::nullopt).origin, "zip");
  // The deployment file is gone by now, so the marker has to be enough by itself.
  write("game/mods/modZornivel/__folder_managed_by_vortex", "");
  EXPECT_EQ(detect_component_state(game(), component, settings, std::nullopt).origin, "vortex");
}

// The items are found from the game's place in a library: `steamapps/common` holds the game and
// `steamapps/workshop/content` beside it holds the items. The game folder itself is not created,
// so the question about Workshop copies arises with nothing installed.
TEST_F(ComponentStates, WorkshopCopiesLessTheDismissedOnesAskForAcknowledgement) {
  // Stands in for the machine's registry, so a Steam library on the computer running the test
  // cannot add items to the result.
  platform::FakeRegistry no_steam;
  platform::ScopedFacility<platform::Registry> installed{no_steam};
  const fs::path game_in_library = root() / "lib/steamapps/common/The Witcher 3";
  for (const char* id : {"10", "20"}) {
    write("lib/steamapps/workshop/content/292030/" + std::string(id) + "/plpc.w3speech", "");
  }
  PersistedSettings settings = default_settings();
  ComponentState state = game_component_state(game_in_library, offered("voice", "1.0"), settings, std::nullopt);
  // A folder's entries are listed in no fixed order, so the ids are sorted before they are
  // compared.
  std::sort(state.workshop_items.begin(), state.workshop_items.end());
  EXPECT_EQ(state.workshop_items, (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(state.needs_ack, std::vector<std::string>{"workshop"});

  // With both items dismissed, the flag, the list and the question have to go together.
  settings.workshop_off = {"10", "20"};
  state = game_component_state(game_in_library, offered("voice", "1.0"), settings, std::nullopt);
  EXPECT_FALSE(state.workshop);
  EXPECT_TRUE(state.workshop_items.empty());
  EXPECT_TRUE(state.needs_ack.empty());
}

// Digests, the Vortex verdict and Workshop searches are kept between queries
// for files old enough; every change of such a file is still seen.
TEST_F(ComponentStates, KeptChecksSeeEveryChange) {
  // Fills the kept results first, then changes one file at a time in ways that size and
  // modification time do not reveal. After a tampered file the good content is put back and
  // queried again, so a bad verdict must not stick either.
  platform::FakeRegistry no_steam;
  platform::ScopedFacility<platform::Registry> installed{no_steam};
  const std::string g = "lib/steamapps/common/The Witcher 3/";
  const fs::path game = root() / g;
  const std::string workshop = "lib/steamapps/workshop/content/292030/";
  write(g + "mods/modZornivel/zornivel.json",
        R"({"component":"voice","version":"1.0","installed_at":"x","files":{"a.txt":")" + std::string(kAbc) +
            R"(","b.txt":")" + kAbc + R"("},"sizes":{"a.txt":3,"b.txt":3}})");
  write(g + "mods/modZornivel/a.txt", "abc");
  write(g + "mods/modZornivel/b.txt", "abc");
  write(g + "mods/modZornivelVideo/v.txt", "x");
  write(g + "mods/vortex.deployment.json", R"({"files":[{"relPath":"modZornivelVideo\\v.txt"}]})");
  write(workshop + "10/mods/modZornivel/content/plpc.w3speech", "");
  // A bundle alone does not make this item a copy of the voice, so at first just item 10 is
  // reported. The last step adds the missing file here.
  write(workshop + "20/mods/modZornivel/content/blob0.bundle", "");
  // Results are kept for files older than the settle time. Without the wait the queries below
  // would read everything afresh and pass without testing the kept results.
  std::this_thread::sleep_for(kSettleTime + std::chrono::milliseconds(300));

  const Component voice = offered("voice", "1.0"), video = offered("video", "1.0");
  auto query = [&] { return game_component_state(game, voice, default_settings(), std::nullopt); };
  auto video_origin = [&] { return detect_component_state(game, video, default_settings(), std::nullopt).origin; };
  // These queries fill the kept results and confirm the starting point. They are ASSERTs because
  // the changes below prove nothing from a wrong start.
  ASSERT_FALSE(query().tampered);
  ASSERT_EQ(query().workshop_items, std::vector<std::string>{"10"});
  ASSERT_EQ(video_origin(), "vortex");

  // The same size and modification time, other bytes.
  const fs::path a = game / "mods/modZornivel/a.txt";
  // Taken before the rewrite and put back after it; "abd" is also 3 bytes, so size and time are as
  // before.
  const auto written = fs::last_write_time(a);
  write(g + "mods/modZornivel/a.txt", "abd");
  fs::last_write_time(a, written);
  EXPECT_TRUE(query().tampered);
  write(g + "mods/modZornivel/a.txt", "abc");
  EXPECT_FALSE(query().tampered);

  // Another file put in its place, with the same size and time.
  const fs::path b = game / "mods/modZornivel/b.txt";
  write(g + "mods/other.txt", "abx");
  fs::last_write_time(game / "mods/other.txt", fs::last_write_time(b));
  // The rename puts a different file under the old name, unlike the rewrite above, which changed
  // the bytes of the same file.
  fs::rename(game / "mods/other.txt", b);
  EXPECT_TRUE(query().tampered);
  write(g + "mods/modZornivel/b.txt", "abc");
  EXPECT_FALSE(query().tampered);

  // A stamp of the same size and time with another version.
  const fs::path stamp = game / "mods/modZornivel/zornivel.json";
  const auto stamped = fs::last_write_time(stamp);
  std::string text = slurp(stamp);
  // Both texts are 15 characters long, so the stamp keeps its size and no other field moves.
  text.replace(text.find(R"("version":"1.0")"), 15, R"("version":"0.9")");
  write(g + "mods/modZornivel/zornivel.json", text);
  fs::last_write_time(stamp, stamped);
  EXPECT_EQ(query().version, "0.9");

  // A deployment file of the same size naming another folder.
  const fs::path deployment = game / "mods/vortex.deployment.json";
  const auto deployed = fs::last_write_time(deployment);
  // The last letter of the folder name becomes a digit, so the length stays but the video's folder
  // is no longer listed, and its origin falls back to "zip".
  write(g + "mods/vortex.deployment.json", R"({"files":[{"relPath":"modZornivelVide0\\v.txt"}]})");
  fs::last_write_time(deployment, deployed);
  EXPECT_EQ(video_origin(), "zip");

  // A marker gone from one item, and one come to another, deep down.
  fs::remove(root() / workshop / "10/mods/modZornivel/content/plpc.w3speech");
  // Removing or adding a file changes the time of the folder directly holding it, not of those
  // further up. A search that watched the item's top folder alone would miss both changes.
  EXPECT_TRUE(query().workshop_items.empty());
  write(workshop + "20/mods/modZornivel/content/plpc.w3speech", "");
  EXPECT_EQ(query().workshop_items, std::vector<std::string>{"20"});
}

// Pins the exact text, because key order, null for an absent value and [] for an empty list are
// all part of the output. The component on offer has a build, yet `build` is null: the field
// describes the installed copy, and there is none.
TEST_F(ComponentStates, WritesAllSeventeenKeysInOrder) {
  ComponentState state = detect_component_state(game(), offered("voice", ""), default_settings(), std::nullopt);
  EXPECT_EQ(json::compact(serialize_component_states({state})),
            R"([{"id":"voice","name":"voice","dir":"modZornivel","latest":null,"size":3,"wish":true,)"
            R"("state":"none","version":null,"action":null,"origin":null,"workshop":false,"workshop_items":[],)"
            R"("tampered":false,"rebuilt":false,"needs_ack":[],"channel":null,"build":null}])");
}

}  // namespace
}  // namespace zv
