/*
 * Runs set_channel against a temporary game folder, a local release server and a fake process
 * list, and checks what a switch leaves on disk, in the settings and in the held manifest. The
 * fixture starts in the beta with a live copy stamped `beta`; tests then add a backup, a restore
 * marker or a switched-off copy. Which of these exist decides the way out of the beta, so a test
 * arranges the disk before it calls set_channel.
 */
#include "install/channel.h"

#include <gtest/gtest.h>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "release/stamp.h"
#include "shell/app_state.h"
#include "shell/http_client.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class ChannelTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    write("game/bin/x64_dx12/witcher3.exe", "");
    set_env("ZORNIVEL_BETA_MANIFEST", server.url("/beta.json"));
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.channel = "beta";
    settings.manifest_url = server.url("/release.json");
    state = std::make_unique<AppState>(*HttpClient::create({}), settings, Queue{});
    const Component voice = testing::make_component("voice", "modZornivel", "1.0",
                                                    {testing::served_file(server, "a.txt", "a")});
    server.put("/release.json", testing::manifest_text({voice}));
    server.put("/beta.json", testing::manifest_text({voice}, "beta"));
    Stamp stamp;
    stamp.version = "1.0";
    stamp.channel = "beta";
    // False from write_stamp means it wrote. The stamp's `beta` channel is what makes
    // what_leaving_undoes answer beta_copy for this folder.
    EXPECT_FALSE(write_stamp(game / "mods/modZornivel", stamp));
  }

  // A backup of a former release copy, as an earlier launcher left it.
  Stamp put_backup() {
    Stamp release;
    release.version = "0.9";
    release.files["a.txt"] = sha256_hex("a");
    write("game/mods_backup/modZornivel-0.9/a.txt", "a");
    EXPECT_FALSE(write_stamp(game / "mods_backup/modZornivel-0.9", release));
    return release;
  }

  fs::path game;
  testing::ReleaseServer server;
  std::unique_ptr<AppState> state;
  platform::FakeProcesses processes;
  // Bound to `processes`, so declared after it: members are built in this order and destroyed in
  // reverse.
  platform::ScopedFacility<platform::Processes> use_processes{processes};
};

// undo_beta_copy asks about the game first and takes the hold second, both before it removes a
// file; so after two refusals the copy and the recorded channel still stand.
TEST_F(ChannelTest, LeavingTheBetaIsRefusedWhileTheGameRunsOrAnInstallationRuns) {
  processes.running = {"witcher3.exe"};
  EXPECT_EQ(set_channel(*state, false).error(), "Закрий гру, щоб повернути попередню версію");
  processes.running.clear();
  // Set by hand as if another installation held it: InstallingHold::take then gives nothing, and
  // the refused call must not clear a flag it does not own.
  state->installing = true;
  EXPECT_EQ(set_channel(*state, false).error(), "Встановлення вже йде");
  EXPECT_TRUE(state->installing) << "another holder's flag stays";
  EXPECT_EQ(settings_snapshot(*state).channel, "beta");
  EXPECT_TRUE(fs::exists(game / "mods/modZornivel"));

  state->installing = false;
  Result<ChannelResult> left = set_channel(*state, false);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left->channel, "stable");
  // There is no backup here, so the beta copy goes and nothing takes its place.
  EXPECT_FALSE(fs::exists(game / "mods/modZornivel"));
  EXPECT_FALSE(state->installing);
  EXPECT_EQ(server.requests("/release.json"), 1) << "the release manifest is loaded anew";
}

// The game counts as running to show that this check is not reached: without a game folder
// set_channel goes by BetaLeft::nothing, yet still records `stable` and loads the release
// manifest.
TEST_F(ChannelTest, WithoutAGameFolderLeavingTouchesNoFile) {
  state->settings.lock()->game_dir.reset();
  processes.running = {"witcher3.exe"};
  Result<ChannelResult> left = set_channel(*state, false);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left->channel, "stable");
  EXPECT_TRUE(left->components.empty());
  EXPECT_TRUE(fs::exists(game / "mods/modZornivel/zornivel.json"));
  EXPECT_TRUE((state->manifest.copy() != nullptr));
}

// Stopped after the beta copy went and before the backup came back, a switch
// leaves no live copy; asking again finishes it.
TEST_F(ChannelTest, LeavingAgainBringsBackTheBackupAStoppedSwitchLeft) {
  fs::remove_all(game / "mods/modZornivel");
  const Stamp release = put_backup();
  // With no live or switched-off copy, this marker makes what_leaving_undoes answer
  // backup_waiting; without it the backup would stay where it is.
  write(fs::relative(restore_marker(game), root()), "");
  // The beta stamp went with its folder, so speech_set_for_ua_bank goes by this remembered
  // language instead. As it is not empty, the switch puts EN back once no Ukrainian link is found.
  state->settings.lock()->speech_before = "EN";
  const fs::path user_settings = root() / "home/Documents/The Witcher 3/user.settings";
  write(fs::relative(user_settings, root()), "[Localization]\r\nSpeechLanguage=UA\r\nRequestedSpeechLanguage=UA\r\n");

  Result<ChannelResult> left = set_channel(*state, false);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left->channel, "stable");
  EXPECT_EQ(read_stamp(game / "mods/modZornivel"), release);
  EXPECT_FALSE(fs::exists(game / "mods_backup"));
  EXPECT_NE(slurp(user_settings).find("SpeechLanguage=EN"), std::string::npos)
      << "the release copy brings no Ukrainian bank: " << slurp(user_settings);
  EXPECT_FALSE(settings_snapshot(*state).speech_before);
  EXPECT_FALSE(state->installing);
  EXPECT_FALSE(fs::exists(restore_marker(game)));
}

// A backup exists, so mark_restore writes the marker before the beta copy is removed. That also
// creates mods_off, which clear_restore_marker has to take away again with the marker.
TEST_F(ChannelTest, LeavingTheBetaCopyBringsTheBackupBackAndLeavesNoMarker) {
  const Stamp release = put_backup();
  Result<ChannelResult> left = set_channel(*state, false);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(read_stamp(game / "mods/modZornivel"), release);
  EXPECT_FALSE(fs::exists(restore_marker(game)));
  EXPECT_FALSE(fs::exists(game / "mods_off")) << "nothing of the switch is left";
}

// A player may keep mods_off on another volume through a link: the marker
// goes through it and is cleared, and the link itself stays.
TEST_F(ChannelTest, AModsOffLinkedElsewhereOutlastsTheLeave) {
  put_backup();
  fs::create_directories(root() / "elsewhere");
  std::error_code ec;
  fs::create_directory_symlink(root() / "elsewhere", game / "mods_off", ec);
  // Windows may refuse folder links to an ordinary user, so a failure here skips the test.
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();

  Result<ChannelResult> left = set_channel(*state, false);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(read_stamp(game / "mods/modZornivel")->version, "0.9");
  EXPECT_TRUE(fs::is_symlink(game / "mods_off"));
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
}

// Without a leave stopped midway a backup stays where it is: beside the
// player's switched-off copy, or when the beta copy was never there.
TEST_F(ChannelTest, ABackupComesBackOnlyToFinishAStoppedLeave) {
  struct Case {
    const char* name;
    bool switched_off;  // the player's copy waits in mods_off
    bool marker;        // a stopped leave's
  } cases[] = {
      {"switched off", true, false},
      {"switched off after a stopped leave", true, true},
      {"never on the beta", false, false},
  };
  // In the second case the marker stands but the switched-off copy counts as a copy, so
  // what_leaving_undoes answers nothing and set_channel just clears the marker. In the third there
  // is neither copy nor marker, and the backup is left alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game / "mods");
    fs::remove_all(game / "mods_off");
    put_backup();
    Stamp off;
    off.version = "1.0";
    if (c.switched_off) {
      ASSERT_FALSE(write_stamp(game / "mods_off/modZornivel", off));
    }
    if (c.marker) write(fs::relative(restore_marker(game), root()), "");

    Result<ChannelResult> left = set_channel(*state, false);
    ASSERT_TRUE(left.ok()) << left.error();
    EXPECT_EQ(left->channel, "stable");
    EXPECT_FALSE(fs::exists(game / "mods/modZornivel"));
    EXPECT_TRUE(fs::exists(game / "mods_backup/modZornivel-0.9/zornivel.json"));
    if (c.switched_off) {
      EXPECT_EQ(read_stamp(game / "mods_off/modZornivel"), off);
    }
    EXPECT_FALSE(fs::exists(restore_marker(game)));
  }
}

// The beta manifest is fetched before record_channel and hold_manifest, so a failed fetch returns
// with both settings and manifest as they were.
TEST_F(ChannelTest, AnUnavailableBetaChangesNothing) {
  state->settings.lock()->channel = "stable";
  // One failure is queued, so the second switch below gets its manifest.
  server.fail_next("/beta.json", 503, 1);
  EXPECT_EQ(set_channel(*state, true).error(), "Сервер релізів відповів 503 Service Unavailable");
  EXPECT_EQ(settings_snapshot(*state).channel, "stable");
  EXPECT_FALSE((state->manifest.copy() != nullptr));

  Result<ChannelResult> joined = set_channel(*state, true);
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->channel, "beta");
  EXPECT_EQ(state->manifest.copy()->channel, "beta");
  // rfind from position 0 is a starts-with test: it pins `channel` as the first field and
  // `components` as the second.
  EXPECT_EQ(json::compact(channel_result_to_json(*joined)).rfind(R"({"channel":"beta","components":[)", 0), 0u);
}

}  // namespace
}  // namespace zv
