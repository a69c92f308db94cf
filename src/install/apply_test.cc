/*
 * Runs apply_components against a throwaway game folder, a local release server and a fake process
 * list, so installs, switches and channel moves really happen on disk. A typical test publishes a
 * manifest, changes the wishes or the channel in the settings, calls apply(), then judges the
 * outcome from stamps, files, links and the progress events the host recorded. Steps inside one
 * test build on each other: the folder, the server and the settings keep what an earlier apply()
 * left. Some tests call the planning, estimating, staging and free-space functions directly, where
 * a whole run would hide their answer.
 */
#include "install/apply.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "host/headless_host.h"
#include "install/staging.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "platform/files.h"
#include "release/manifest_load.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/http_client.h"
#include "support/desktop_locale.h"
#include "support/temp_home.h"
#include "support/test_release.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::served_file;
using testing::test_bytes;

// Relative to the game folder: the place where the voice bank must appear. Tests compare it with
// the copy inside the mod folder to see that the link exists and where it leads.
const std::string kUaLink = "content/content0/uapc.w3speech";

class ApplyTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
    write("game/bin/x64_dx12/witcher3.exe", "");
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.channel = "stable";
    // The server is a fixture member, so it already exists when SetUp runs and its URL can go into
    // the settings AppState is built from.
    settings.manifest_url = server.url("/launcher/manifest.json");
    app.manage(std::make_unique<AppState>(*HttpClient::create({}), settings, Queue{}));
    // Tests rely on this order: files[0] is the small text that later releases replace, and the
    // last file is the bank, the one entry with a link. Dropping the last file makes a voice
    // component without bank or link.
    voice1 = testing::make_component(
        "voice", "modZornivel", "1.0",
        {served_file(server, "content/a.txt", "voice one"),
         served_file(server, "content/uapc.w3speech", test_bytes(4000, 1), kUaLink)});
    video1 = testing::make_component("video", "modZornivelVideo", "1.0",
                                     {served_file(server, "content/v.usm", test_bytes(3000, 2))});
  }

  // Replaces the manifest at the same URL, so a second call within a test is the server publishing
  // a new release.
  void publish(const std::vector<Component>& components, const std::optional<std::string>& channel = std::nullopt) {
    server.put("/launcher/manifest.json", testing::manifest_text(components, channel));
  }
  Result<ApplyResult> apply() { return apply_components(app, app.state()); }
  // The guard from lock() is a temporary that ends with the statement, so the apply() that follows
  // does not meet a lock held here.
  void wish(const std::string& id, bool on) { app.state().settings.lock()->components[id] = on; }
  std::vector<std::string> phases() const {
    std::vector<std::string> seen;
    for (const auto& event : host.events()) {
      if (event.name == "install-progress") seen.push_back(json::Document::parse(event.payload)["phase"]);
    }
    return seen;
  }
  // Answers "none" when there is no stamp to read, so a missing copy shows up as a plain text
  // difference instead of a read through an empty optional.
  std::string version_in(const fs::path& folder) const {
    std::optional<Stamp> stamp = read_stamp(folder);
    return stamp ? stamp->version : "none";
  }
  fs::path live(std::string_view dir = "modZornivel") const { return mod_folder(game, dir); }

  fs::path game;
  Component voice1, video1;
  testing::ReleaseServer server;
  platform::FakeProcesses processes;
  // Members are destroyed in reverse order, so the override goes before the fake it points at. For
  // the same reason app stands last: it is built from host, runtime and bodies, which must outlive
  // it.
  platform::ScopedFacility<platform::Processes> use_processes{processes};
  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  App app{host, runtime, bodies};
};

TEST_F(ApplyTest, InstallsBothComponentsAndConfiguresTheGame) {
  publish({voice1, video1});
  Result<ApplyResult> applied = apply();
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(version_in(live()), "1.0");
  EXPECT_EQ(version_in(live("modZornivelVideo")), "1.0");
  // Compares file identity, not content: a separate copy with equal bytes would fail here.
  EXPECT_TRUE(platform::same_file(game / kUaLink, live() / "content/uapc.w3speech"));
  ASSERT_EQ(applied->components.size(), 2u);
  // An empty action means nothing is left to do for the component after the run.
  EXPECT_FALSE(applied->components[0].action.has_value());
  std::vector<std::string> seen = phases();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], "configure");
  EXPECT_EQ(seen.back(), "done");
  EXPECT_FALSE(app.state().installing);
  // rfind with position 0 tests for a prefix, so this pins the key order at the start of the JSON
  // and leaves the rest free.
  EXPECT_EQ(json::compact(apply_result_to_json(*applied)).rfind(R"({"components":[{"id":"voice")", 0), 0u);
}

TEST_F(ApplyTest, ASecondRunWhileOneRunsIsRefusedAndTheFlagKept) {
  // Stands in for a run in progress. The refused call did not set the flag, so it must not clear
  // it either; otherwise a third call could start beside the first.
  app.state().installing = true;
  Result<ApplyResult> applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "Встановлення вже йде");
  EXPECT_TRUE(app.state().installing);
}

TEST_F(ApplyTest, NothingToDoAnswersWithOnlyTheDoneEvent) {
  publish({voice1, video1});
  // Nothing is installed and nothing is wanted, so the plan has no step, and even the running game
  // set below does not matter.
  wish("voice", false);
  wish("video", false);
  processes.running = {"witcher3.exe"};  // not asked without a step
  Result<ApplyResult> applied = apply();
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(phases(), std::vector<std::string>{"done"});
  EXPECT_TRUE(applied->warnings.empty());
}

TEST_F(ApplyTest, WithTheServerDownASwitchStillWorksAndAnUpdateChangesNothing) {
  publish({voice1});
  ASSERT_TRUE(apply().ok());
  Component voice2 = voice1;
  voice2.version = "2.0";
  // Only files[0] changes, so the bank of 2.0 is the one already installed.
  voice2.files[0] = served_file(server, "content/a.txt", "voice two");
  publish({voice2});
  ASSERT_TRUE(load_manifest(app.state()).ok());  // the page saw the update
  // A count of 100 leaves enough failures for both runs below, so the switch-off also has to
  // manage without a fresh manifest.
  server.fail_next("/launcher/manifest.json", 503, 100);

  Result<ApplyResult> update = apply();
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.error(), "Сервер релізів відповів 503 Service Unavailable");
  EXPECT_EQ(version_in(live()), "1.0");
  // The update stops before staging begins, so no half-made folder may remain beside the untouched
  // 1.0.
  EXPECT_FALSE(fs::exists(staging_folder(game, "modZornivel")));
  EXPECT_FALSE(app.state().installing);

  // Switching off needs no bytes from the server: the live folder moves to the switched-off place
  // with its stamp, and the link in the game's content goes away.
  wish("voice", false);
  Result<ApplyResult> disabled = apply();
  ASSERT_TRUE(disabled.ok()) << disabled.error();
  EXPECT_FALSE(fs::exists(live()));
  EXPECT_EQ(version_in(off_folder(game, "modZornivel")), "1.0");
  EXPECT_FALSE(fs::exists(game / kUaLink)) << "its links went with it";
}

TEST_F(ApplyTest, AGameThatRunsStopsEvenASwitch) {
  publish({voice1});
  ASSERT_TRUE(apply().ok());
  wish("voice", false);
  // The game starts after the wish changed but before the run. The step needs no download, yet it
  // would move files the game may hold open, so it is refused and the live copy stays.
  processes.running = {"witcher3.exe"};
  Result<ApplyResult> applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "Закрий гру, а тоді застосуй зміни");
  EXPECT_EQ(version_in(live()), "1.0");
}

TEST(FreeSpaceTest, NeedsATenthMoreThanItFetches) {
  // 1,000,000,000 bytes need 1,100,000,000 free, and exactly that much is enough; one byte less is
  // refused below.
  EXPECT_TRUE(check_free_space(1'000'000'000, 1'100'000'000).ok());
  EXPECT_TRUE(check_free_space(0, 0).ok());
  Status short_by_one = check_free_space(1'000'000'000, 1'099'999'999);
  ASSERT_FALSE(short_by_one.ok());
  // Both numbers are rounded to one decimal, so a shortage of one byte reads as the same 1.1
  // twice. The comparison itself works on the exact bytes.
  EXPECT_EQ(short_by_one.error(), "Замало місця на диску: треба 1.1 ГБ, вільно 1.1 ГБ");
  // 25.0 plus a tenth is 27.5, and 3.04 is shown as 3.0.
  EXPECT_EQ(check_free_space(25'000'000'000, 3'040'000'000).error(),
            "Замало місця на диску: треба 27.5 ГБ, вільно 3.0 ГБ");
}

// The GTK host takes the process locale from the desktop, and a Ukrainian
// one writes a decimal comma: the message keeps its point.
TEST(FreeSpaceTest, WritesItsNumbersWithAPointOnAUkrainianDesktop) {
  testing::UkrainianDesktopLocale desktop;
  if (!desktop.set()) GTEST_SKIP() << "only the GTK host sets the process locale";
  char comma[8];
  // Proves the locale is really in force. Without this check the test could pass under a locale
  // that writes a point anyway and would show nothing.
  std::snprintf(comma, sizeof comma, "%.1f", 1.5);
  ASSERT_STREQ(comma, "1,5") << "the locale writes a comma";
  EXPECT_EQ(check_free_space(25'000'000'000, 3'040'000'000).error(),
            "Замало місця на диску: треба 27.5 ГБ, вільно 3.0 ГБ");
}

TEST_F(ApplyTest, EnablingChecksTheSwitchedOffCopyAndReinstallsOnlyWhatItLacks) {
  publish({voice1});
  struct Case {
    const char* name;
    bool remove_file;  // content/a.txt of the switched-off copy
    int downloads;     // requests for content/a.txt
  } cases[] = {
      {"an intact copy", false, 0},
      {"a listed file missing", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the live copy, the switched-off copy and the links, so each case starts from a fresh
    // install and not from what the previous one left.
    fs::remove_all(game / "mods");
    fs::remove_all(game / "mods_off");
    fs::remove_all(game / "content");
    wish("voice", true);
    ASSERT_TRUE(apply().ok());
    wish("voice", false);
    ASSERT_TRUE(apply().ok());
    if (c.remove_file) fs::remove(off_folder(game, "modZornivel") / "content/a.txt");
    // The server's count runs on across the cases and includes the first install, so the
    // difference around the enabling run is what counts.
    const int before = server.requests("/files/" + voice1.files[0].sha256);
    wish("voice", true);
    Result<ApplyResult> enabled = apply();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_EQ(version_in(live()), "1.0");
    EXPECT_EQ(slurp(live() / "content/a.txt"), "voice one");
    EXPECT_TRUE(platform::same_file(game / kUaLink, live() / "content/uapc.w3speech"));
    EXPECT_EQ(server.requests("/files/" + voice1.files[0].sha256) - before, c.downloads);
    std::vector<std::string> seen = phases();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "verified"), seen.end());
  }
}

TEST_F(ApplyTest, AMoveToTheBetaCutByTheNetworkLeavesTheStableCopyLive) {
  publish({voice1});
  ASSERT_TRUE(apply().ok());
  write("game/mods_backup/modZornivel-1/zornivel.json", slurp(live() / "zornivel.json"));
  // This folder name also begins with "modZornivel", so a cleanup that matched by that prefix
  // alone would delete it. The last line of the test checks that it survives.
  write("game/mods_backup/modZornivelVideo-1/x", "another component's backup");

  Component beta = voice1;
  beta.version = "2.0-beta";
  beta.files[0] = served_file(server, "content/a.txt", "voice beta");
  beta.files.push_back(served_file(server, "content/b.txt", "beta only"));
  publish({beta}, "beta");
  set_env("ZORNIVEL_BETA_MANIFEST", server.url("/launcher/manifest.json"));
  app.state().settings.lock()->channel = "beta";
  // The file that fails is the last one and exists only in the beta, so the move is cut after the
  // release already has something to stage. One failure is enough, and the second apply() then
  // succeeds.
  server.fail_next("/files/" + beta.files.back().sha256, 404, 1);

  Result<ApplyResult> cut = apply();
  ASSERT_FALSE(cut.ok());
  // Only the start is compared, because the message goes on with the address of the file.
  EXPECT_EQ(cut.error().rfind("Сервер завантаження відповів 404 Not Found", 0), 0u) << cut.error();
  EXPECT_EQ(version_in(live()), "1.0");
  EXPECT_EQ(slurp(live() / "content/a.txt"), "voice one");
  EXPECT_TRUE(fs::exists(game / kUaLink)) << "the stable copy keeps its links";
  EXPECT_TRUE(fs::exists(game / "mods_backup/modZornivel-1")) << "the backups stay";

  Result<ApplyResult> moved = apply();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(version_in(live()), "2.0-beta");
  EXPECT_EQ(read_stamp(live())->channel, "beta");
  // The component's own backups go once the beta is live; the failed attempt above had to keep
  // them.
  EXPECT_FALSE(fs::exists(game / "mods_backup/modZornivel-1"));
  EXPECT_FALSE(fs::exists(game / "mods_off/modZornivel.gone"));
  EXPECT_TRUE(fs::exists(game / "mods_backup/modZornivelVideo-1"));
}

// The release copy stays live, so the speech language it was set up for stays
// too, even when that copy brings no Ukrainian voice bank.
TEST_F(ApplyTest, AFailedMoveToTheBetaLeavesTheGamesConfigurationAsItWas) {
  Component stable = voice1;
  // Removes the bank, so the stable copy is the kind that brings no Ukrainian speech.
  stable.files.pop_back();
  publish({stable});
  ASSERT_TRUE(apply().ok());
  app.state().settings.lock()->speech_before = "EN";
  const fs::path user_settings = root() / "home/Documents/The Witcher 3/user.settings";
  // write() takes a path below the temporary root, hence the relative form. Both language values
  // are PL while the remembered one is EN, so restoring or changing the language would show in the
  // file.
  write(fs::relative(user_settings, root()), "[Localization]\r\nSpeechLanguage=PL\r\nRequestedSpeechLanguage=PL\r\n");

  publish({voice1}, "beta");
  set_env("ZORNIVEL_BETA_MANIFEST", server.url("/launcher/manifest.json"));
  app.state().settings.lock()->channel = "beta";
  // The beta differs from the live copy by the bank, and that is the download that fails.
  server.fail_next("/files/" + voice1.files.back().sha256, 404, 1);
  ASSERT_FALSE(apply().ok());
  EXPECT_EQ(version_in(live()), "1.0");
  EXPECT_EQ(slurp(user_settings), "[Localization]\r\nSpeechLanguage=PL\r\nRequestedSpeechLanguage=PL\r\n");
  EXPECT_EQ(settings_snapshot(app.state()).speech_before, "EN");
}

TEST_F(ApplyTest, LeavingTheBetaRestoresTheNewestBackup) {
  Component beta = voice1;
  beta.version = "2.0-beta";
  publish({beta}, "beta");
  set_env("ZORNIVEL_BETA_MANIFEST", server.url("/launcher/manifest.json"));
  app.state().settings.lock()->channel = "beta";
  ASSERT_TRUE(apply().ok());
  ASSERT_EQ(read_stamp(live())->channel, "beta");
  Stamp backup;
  backup.version = "old";
  backup.files["content/uapc.w3speech"] = sha256_hex("old bank");
  backup.links = {kUaLink};
  for (const char* name : {"modZornivel-older", "modZornivel-newer"}) {
    backup.version = name;
    write(std::string("game/mods_backup/") + name + "/content/uapc.w3speech", "old bank");
    // write_stamp answers an error code, so false means success.
    ASSERT_FALSE(write_stamp(game / "mods_backup" / name, backup));
  }
  // Set after the stamps are written, since adding a file to a folder refreshes its time. The two
  // hours keep the folders from tying on a coarse file clock.
  set_write_time(game / "mods_backup/modZornivel-older", fs::file_time_type::clock::now() - std::chrono::hours(2));

  publish({voice1});
  app.state().settings.lock()->channel = "stable";
  Result<ApplyResult> left = apply();
  ASSERT_TRUE(left.ok()) << left.error();
  // Each backup carries its folder name as version, so the version tells which one was restored.
  EXPECT_EQ(version_in(live()), "modZornivel-newer");
  EXPECT_EQ(slurp(game / kUaLink), "old bank");
  EXPECT_TRUE(fs::exists(game / "mods_backup/modZornivel-older"));
}

TEST_F(ApplyTest, BytesToFetchCountsOnlyWhatIsNeitherReusedNorStaged) {
  publish({voice1});
  ASSERT_TRUE(apply().ok());
  Component voice2 = voice1;
  voice2.files[0] = served_file(server, "content/a.txt", "voice two, longer");
  // The new text is 17 bytes. With the live copy as a source the bank is reused and just those 17
  // count; with no source the bank's size is added.
  EXPECT_EQ(bytes_to_fetch(game, voice2, live()), voice2.files[0].size);
  EXPECT_EQ(bytes_to_fetch(game, voice2, {}), voice2.files[0].size + voice2.files[1].size);
  // The estimate reads no file: one of the stamp's size counts nothing until
  // staging proves it.
  const std::string second = slurp(live() / voice2.files[1].path);
  write(live() / voice2.files[1].path, std::string(second.size(), 'x'));
  EXPECT_EQ(bytes_to_fetch(game, voice2, live()), voice2.files[0].size);
  write("game/mods_off/modZornivel.new/content/a.txt", "voice");
  // The five bytes already staged are taken off: 17 - 5 = 12.
  EXPECT_EQ(bytes_to_fetch(game, voice2, live()), voice2.files[0].size - 5);
}

// The plan's state query has just looked at every file of the live copy:
// what it found stands in for a second look.
TEST_F(ApplyTest, APlanTellsWhetherItFoundTheLiveCopyIntact) {
  publish({voice1});
  ASSERT_TRUE(apply().ok());
  Component voice2 = voice1;
  voice2.version = "2.0";
  voice2.files[0] = served_file(server, voice2.files[0].path, "the voice of the next release");
  // Plans anew at each call, so the checks after the file is changed see the disk as it is then.
  const auto plan = [&] { return plan_step(game, settings_snapshot(app.state()), std::nullopt, voice2); };
  ASSERT_TRUE(plan());
  EXPECT_EQ(plan()->action, ComponentAction::update);
  EXPECT_TRUE(plan()->live_intact);
  // Its stamp alone then tells which files are there.
  EXPECT_EQ(bytes_to_fetch(game, voice2, live(), true), voice2.files[0].size);
  // "voice one" and "voice 1.0" are both nine bytes long, so a check of sizes alone would miss the
  // change.
  write(live() / voice1.files[0].path, "voice 1.0");  // its size, other bytes
  ASSERT_TRUE(plan());
  EXPECT_FALSE(plan()->live_intact);
}

// The answer takes a copy as intact without a look only when this run proved
// each of its files; one an earlier run left staged is looked at.
TEST_F(ApplyTest, TheAnswerLooksAtACopyThisRunDidNotProve) {
  publish({voice1});
  Result<ApplyResult> installed = apply();
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->components.size(), 1u);
  EXPECT_FALSE(installed->components[0].tampered);

  Component voice2 = voice1;
  voice2.version = "2.0";
  voice2.files[0] = served_file(server, voice2.files[0].path, "the voice of the next release");
  // Staging outside apply() plays the part of an earlier run that got as far as a complete staging
  // folder.
  ASSERT_TRUE(stage_component(*app.state().http, game, voice2, std::nullopt, {}));
  const fs::path staged = staging_folder(game, "modZornivel") / voice2.files[0].path;
  // Keeps the size and replaces the bytes, so the damage cannot be seen from the file's length.
  write(staged, std::string(slurp(staged).size(), 'x'));
  publish({voice2});
  Result<ApplyResult> swapped = apply();
  ASSERT_TRUE(swapped.ok());
  EXPECT_EQ(version_in(live()), "2.0");
  ASSERT_EQ(swapped->components.size(), 1u);
  // The swap still goes through, and the answer reports the damage and offers a restore, which it
  // could not do if it trusted the staged copy unseen.
  EXPECT_TRUE(swapped->components[0].tampered);
  EXPECT_EQ(swapped->components[0].action, ComponentAction::restore);
}

}  // namespace
}  // namespace zv
