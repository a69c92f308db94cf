/*
 * Checks the naming, pricing and selection of pending updates against small folder trees written
 * under a temporary home. The pricing and selection tests lay down a live copy with its stamp,
 * then change one thing at a time, such as a staged file, a digest or the stamped version, and
 * check how the result moves. Steps within a test build on the files left by earlier ones, so
 * their order matters.
 */
#include "install/pending_update.h"

#include <gtest/gtest.h>

#include "install/download.h"
#include "release/mod_folders.h"
#include "shell/app_state.h"
#include "support/temp_home.h"

namespace zv {
namespace {

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
constexpr const char* kOther = "0000000000000000000000000000000000000000000000000000000000000001";

// Only the id "voice" maps to modZornivel, the folder live_copy fills, so any other id is a
// component that is not installed. The file list starts empty and each test fills in what it
// needs.
Component component(const std::string& id, const std::string& version) {
  return Component{id, id, id == "voice" ? "modZornivel" : "modZornivelVideo", version, 0, {}, std::nullopt};
}

// Neither from_game nor assemble is set, so the cost of such an entry comes from its size, the
// live copy and the staged file alone.
FileEntry downloaded(const std::string& path, std::uint64_t size, const std::string& sha256) {
  FileEntry e;
  e.path = path;
  e.size = size;
  e.sha256 = sha256;
  e.url = "https://cdn/" + path;
  return e;
}

TEST(PendingUpdate, HeadlineVersionPrefersTheVoiceComponent) {
  struct Case {
    std::vector<Component> list;
    const char* version;
  } cases[] = {
      {{component("video", "1.1"), component("voice", "2.0")}, "2.0"},
      {{component("video", "1.1")}, "1.1"},
      {{component("voice", "3.0"), component("video", "1.1")}, "3.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(headline_version(c.list), c.version);
}

class PendingDownload : public testing::TempHome {
 protected:
  fs::path game() const { return root() / "game"; }
  // The stamp's digest and size match the three bytes written to a.txt, so the file counts as
  // unchanged whatever version is passed. A second call overwrites both files.
  void live_copy(const std::string& version) {
    write("game/mods/modZornivel/a.txt", "abc");
    write("game/mods/modZornivel/zornivel.json", R"({"component":"voice","version":")" + version +
                                                     R"(","installed_at":"2025-01-02T03:04:05Z","files":{"a.txt":")" +
                                                     std::string(kAbc) +
                                                     R"("},"sizes":{"a.txt":3},"channel":null,"build":null})");
  }
};

TEST_F(PendingDownload, PartialDownloadIsWhatTheDownloadFolderHoldsUpToThePieceSize) {
  const fs::path staging = staging_folder(game(), "modZornivel");
  EXPECT_EQ(partial_download_size(staging, kOther, 10), 0u) << "nothing downloaded yet";
  // The helper takes paths relative to the temporary root, while dl_file_path gives the full one.
  write(fs::relative(dl_file_path(staging, kOther), root()), "1234");
  EXPECT_EQ(partial_download_size(staging, kOther, 10), 4u);
  EXPECT_EQ(partial_download_size(staging, kOther, 3), 3u);
}

TEST_F(PendingDownload, CostCountsOffReusedFilesAndWhatAStagingRunAlreadyHas) {
  live_copy("1.0");
  Component voice = component("voice", "1.1");
  voice.files = {downloaded("a.txt", 3, kAbc), downloaded("b.bin", 1000, kOther), downloaded("c.bin", 500, kOther)};
  EXPECT_EQ(update_download_cost(game(), voice), 1500u) << "the unchanged a.txt is reused";

  // These files lie at their final paths in the staging copy, not in its download folder. b.bin
  // still lacks 1000 - 400 = 600 bytes; c.bin holds 600 of 500, which counts as 0 missing rather
  // than wrapping around.
  write("game/mods_off/modZornivel.new/b.bin", std::string(400, 'b'));
  write("game/mods_off/modZornivel.new/c.bin", std::string(600, 'c'));
  EXPECT_EQ(update_download_cost(game(), voice), 600u) << "a staged file counts only its missing rest";

  // The last digit goes from d to e, so the digest no longer equals the stamped one. No a.txt is
  // staged, so its 3 bytes come on top of the 600.
  voice.files[0].sha256 = std::string(kAbc).substr(0, 63) + "e";
  EXPECT_EQ(update_download_cost(game(), voice), 603u) << "a changed file is fetched again";
  voice.files[0].sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(update_download_cost(game(), voice), 600u) << "digests compare without regard to case";
}

TEST_F(PendingDownload, OnlyComponentsWithAnUpdateArePending) {
  write("game/bin/x64_dx12/witcher3.exe", "");
  live_copy("1.0");
  PersistedSettings settings = default_settings();
  settings.game_dir = game().string();
  settings.channel = "stable";
  AppState state(nullptr, settings, Queue{});
  Manifest manifest;
  manifest.version = "1.1";
  Component voice = component("voice", "1.1");
  voice.files = {downloaded("a.txt", 3, kAbc)};
  Component video = component("video", "1.1");  // not installed: an install, never done before a start
  video.files = {downloaded("v.bin", 3, kAbc)};
  manifest.components = {voice, video};
  *state.manifest.lock() = std::make_shared<const Manifest>(manifest);

  std::vector<Component> pending = components_needing_update(state, game(), settings);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "voice");

  // Only the stamped version changes here, as a.txt keeps its bytes and digest. Matching the
  // manifest's 1.1 is therefore what empties the list.
  live_copy("1.1");
  EXPECT_TRUE(components_needing_update(state, game(), settings).empty());
}

}  // namespace
}  // namespace zv
