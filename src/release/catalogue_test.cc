/*
 * Builds manifests in memory and game folders on disk, then compares the component lists and
 * folder checks that come out of them. The plain tests need no folder and cover the built-in rows,
 * the manifest forms and a state that holds no manifest. The GameFolder tests write real files,
 * put a manifest into an AppState and call component_list again after changing the folder, the
 * settings or the manifest, so they cover the kept list as well as the filtering. Order matters
 * inside those tests: a later expectation builds on the files and settings left by the steps
 * before it.
 */
#include "release/catalogue.h"

#include <gtest/gtest.h>

#include "shell/app_state.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Digest and URL are the same for every entry made here, so two entries differ by path, size and
// whatever conditions a test adds.
FileEntry file(std::string path, std::uint64_t size) {
  FileEntry entry;
  entry.path = std::move(path);
  entry.size = size;
  entry.sha256 = "h";
  entry.url = "u";
  return entry;
}

// Keeps order and repeats, so comparing the result also checks the sequence of the files and that
// a doubled path was dropped.
std::vector<std::string> paths_of(const Component& component) {
  std::vector<std::string> paths;
  for (const FileEntry& entry : component.files) paths.push_back(entry.path);
  return paths;
}

TEST(Catalogue, TwoComponentsInOrderNamedExactly) {
  std::vector<CatalogueEntry> rows = builtin_catalogue();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "voice");
  EXPECT_EQ(rows[0].name, "Озвучка гри");
  EXPECT_EQ(rows[0].dir, "modZornivel");
  EXPECT_EQ(rows[1].id, "video");
  EXPECT_EQ(rows[1].name, "Озвучка відеороликів");
  EXPECT_EQ(rows[1].dir, "modZornivelVideo");
  EXPECT_EQ(catalogue_name("video"), "Озвучка відеороликів");
  // Matching is by exact case: "Voice" is not the id "voice", so it comes back unchanged, just as
  // an unknown id does.
  EXPECT_EQ(catalogue_name("Voice"), "Voice");
  EXPECT_EQ(catalogue_name("extra"), "extra");
}

TEST(Catalogue, ComponentsOfEachManifestForm) {
  Manifest legacy;
  legacy.version = "1.4";
  legacy.build = "20261108-1405";
  legacy.files = {file("a", 3), file("b", 4)};
  std::vector<Component> one = manifest_components(legacy);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "voice");
  EXPECT_EQ(one[0].name, "Озвучка гри");
  EXPECT_EQ(one[0].dir, "modZornivel");
  EXPECT_EQ(one[0].version, "1.4");
  EXPECT_EQ(one[0].files, legacy.files);
  EXPECT_EQ(one[0].build, "20261108-1405");
  // The legacy form carries no component size, so it is summed from the files: 3 + 4 = 7.
  EXPECT_EQ(one[0].size, 7u);

  // The copy still has the two legacy files. Once a channel is set they must not turn into a
  // `voice` component, so both rows come out empty, with only the build carried over.
  Manifest channel_only = legacy;
  channel_only.channel = "stable";
  std::vector<Component> both = manifest_components(channel_only);
  ASSERT_EQ(both.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(both[i].id, builtin_catalogue()[i].id);
    EXPECT_EQ(both[i].version, "");
    EXPECT_TRUE(both[i].files.empty());
    EXPECT_EQ(both[i].size, 0u);
    EXPECT_EQ(both[i].build, "20261108-1405");
  }

  Manifest listed = legacy;
  Component video;
  video.id = "video";
  video.dir = "modZornivelVideo";
  video.size = 99;
  listed.components = {video};
  // Listed components win over the legacy files still present, and pass through untouched: the
  // size stays 99 although the component has no files.
  EXPECT_EQ(manifest_components(listed), listed.components);
}

class GameFolder : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "The Witcher 3";
    write("The Witcher 3/bin/x64_dx12/witcher3.exe", "exe");
    settings.game_dir = game.string();
  }
  fs::path game;
  PersistedSettings settings;
};

TEST_F(GameFolder, KeepsTheFilesThatApplyToTheGame) {
  write("The Witcher 3/content/content0/plpc.w3speech", "pl");
  write("The Witcher 3/dlc/ep1/x.bin", "x");
  fs::create_directories(game / "dlc/ep2");
  // The sizes passed below are distinct powers of two, so a total tells exactly which entries were
  // kept.
  auto entry = [](std::string path, std::uint64_t size, std::vector<std::string> requires_,
                  std::vector<std::string> unless) {
    FileEntry e = file(std::move(path), size);
    e.requires_ = std::move(requires_);
    e.unless = std::move(unless);
    return e;
  };
  Manifest manifest;
  manifest.version = "2";
  Component voice;
  voice.id = "voice";
  voice.dir = "modZornivel";
  // Deliberately not the sum of the files, so a size that was merely copied would show up below.
  voice.size = 1000;
  // Every `requires_` path must be a regular file, while a single existing `unless` path drops the
  // entry. A folder such as dlc/ep2 does not count as a file for either condition. An unsafe path
  // counts as absent even where it would lead to a real file, so needs-unsafe is dropped and
  // unless-unsafe is kept.
  voice.files = {
      entry("plain", 1, {}, {}),
      entry("needs-ep1", 2, {"dlc/ep1/x.bin", R"(content\content0\plpc.w3speech)"}, {}),
      entry("needs-a-folder", 4, {"dlc/ep2"}, {}),
      entry("needs-missing", 8, {"dlc/ep1/x.bin", "dlc/ep3/y.bin"}, {}),
      entry("unless-existing", 16, {}, {"nothing", "content/content0/plpc.w3speech"}),
      entry("unless-a-folder", 32, {}, {"dlc/ep2"}),
      entry("needs-unsafe", 64, {"../The Witcher 3/dlc/ep1/x.bin"}, {}),
      entry("unless-unsafe", 128, {}, {"/" + (game / "dlc/ep1/x.bin").string(), "dlc/./ep1/x.bin"}),
      entry("plain", 256, {}, {}),
      entry("Plain", 512, {}, {}),
  };
  Component video;
  video.id = "video";
  video.dir = "modZornivelVideo";
  video.size = 5;
  // Its only file needs something the folder lacks; the component must still be listed, with no
  // files and size 0.
  video.files = {entry("v", 5, {"dlc/ep9/z"}, {})};
  manifest.components = {voice, video};

  AppState state{nullptr, settings, Queue{}};
  *state.manifest.lock() = std::make_shared<const Manifest>(manifest);
  const ComponentList offered = component_list(state);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(paths_of(offered[0]),
            (std::vector<std::string>{"plain", "needs-ep1", "unless-a-folder", "unless-unsafe", "Plain"}));
  // Size 1 shows that the first "plain" won over the later one of 256. "Plain" differs in case, so
  // it is a path of its own.
  EXPECT_EQ(offered[0].files[0].size, 1u);
  EXPECT_EQ(offered[0].size, 1u + 2 + 32 + 128 + 512);
  EXPECT_TRUE(offered[1].files.empty());
  EXPECT_EQ(offered[1].size, 0u);

  // The game folder changes under a list made before: the next list follows.
  write("The Witcher 3/dlc/ep3/y.bin", "y");
  // Manifest and settings are unchanged here; only a file named by a condition appeared. A kept
  // list that ignored those files would still lack needs-missing.
  EXPECT_EQ(
      paths_of(component_list(state)[0]),
      (std::vector<std::string>{"plain", "needs-ep1", "needs-missing", "unless-a-folder", "unless-unsafe", "Plain"}));
  // One removal works both ways: needs-ep1 loses a file it requires, which it names with
  // backslashes, and unless-existing is no longer held back.
  fs::remove(game / "content/content0/plpc.w3speech");
  EXPECT_EQ(paths_of(component_list(state)[0]),
            (std::vector<std::string>{"plain", "needs-missing", "unless-existing", "unless-a-folder", "unless-unsafe",
                                      "Plain"}));

  // Without a game folder nothing is filtered or recounted: both "plain" entries and the stated
  // size of 1000 return.
  state.settings.lock()->game_dir.reset();
  const ComponentList whole = component_list(state);
  EXPECT_EQ(std::vector<Component>(whole.begin(), whole.end()), manifest.components);
}

// A list the game keeps whole is the held manifest's own, not a copy of its
// files, until the manifest is replaced.
TEST_F(GameFolder, OffersTheManifestsOwnListWhenEveryFileApplies) {
  Manifest manifest;
  Component voice;
  voice.id = "voice";
  voice.dir = "modZornivel";
  voice.files = {file("a", 1), file("b", 2)};
  // Equals 1 + 2, so the recount changes nothing and the manifest's own list can be shared.
  voice.size = 3;
  manifest.components = {voice};
  AppState state{nullptr, settings, Queue{}};
  auto held = std::make_shared<const Manifest>(manifest);
  *state.manifest.lock() = held;
  // Addresses are compared, not values, since an equal copy would pass a value check.
  EXPECT_EQ(&component_list(state)[0], &held->components[0]);
  EXPECT_EQ(&component_list(state)[0], &held->components[0]);

  // The stated size stays 3 while the files now add up to 7, which rules out sharing the list.
  manifest.components[0].files.push_back(file("c", 4));
  *state.manifest.lock() = std::make_shared<const Manifest>(manifest);
  // Drops the test's own hold on the first manifest, so the next list has to come from the new
  // one.
  held.reset();
  const ComponentList next = component_list(state);
  EXPECT_EQ(paths_of(next[0]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(next[0].size, 7u);  // recounted, so a copy
}

TEST(Catalogue, WithoutAManifestOffersTheCatalogueAndNoChannel) {
  AppState state{nullptr, default_settings(), Queue{}};
  const ComponentList offered = component_list(state);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].id, "voice");
  EXPECT_EQ(offered[0].name, "Озвучка гри");
  EXPECT_EQ(offered[0].dir, "modZornivel");
  EXPECT_EQ(offered[1].id, "video");
  for (const Component& c : offered) {
    EXPECT_EQ(c.version, "");
    EXPECT_TRUE(c.files.empty());
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.build, std::nullopt);
  }
  EXPECT_EQ(cached_manifest_channel(state), std::nullopt);
  Manifest held;
  held.version = "1";
  *state.manifest.lock() = std::make_shared<const Manifest>(held);
  EXPECT_EQ(cached_manifest_channel(state), std::nullopt);
  // The state holds its own const copy, so this change has no effect until a new manifest is put
  // in.
  held.channel = "beta";
  *state.manifest.lock() = std::make_shared<const Manifest>(held);
  EXPECT_EQ(cached_manifest_channel(state), "beta");
}

TEST_F(GameFolder, ChecksTheGameFolderAndItsExecutable) {
  write("remaster/bin/x64/witcher3.exe", "exe");
  // A directory bearing the executable's name must count as missing, because only a regular file
  // will do.
  fs::create_directories(root() / "folder-exe/bin/x64_dx12/witcher3.exe");
  EXPECT_EQ(check_game_exe(game), GameExeKind::found);
  EXPECT_EQ(check_game_exe(root() / "remaster"), GameExeKind::remaster);
  EXPECT_EQ(check_game_exe(root() / "folder-exe"), GameExeKind::missing);
  EXPECT_EQ(check_game_exe(root() / "nowhere"), GameExeKind::missing);

  Result<fs::path> found = check_game_dir(settings);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, game);
  // One message serves both a remaster folder and a folder that does not exist; an unset folder
  // gets a different one.
  const std::string not_a_game = R"(У вибраній теці нема гри (bin\x64_dx12\witcher3.exe))";
  settings.game_dir = (root() / "remaster").string();
  EXPECT_EQ(check_game_dir(settings).error(), not_a_game);
  settings.game_dir = (root() / "nowhere").string();
  EXPECT_EQ(check_game_dir(settings).error(), not_a_game);
  settings.game_dir.reset();
  EXPECT_EQ(check_game_dir(settings).error(), "Спершу вкажи теку з грою");
}

}  // namespace
}  // namespace zv
