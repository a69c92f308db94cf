// "Грати" end to end: the launcher started as the player starts it, `play`
// called as the page calls it and the tray's item chosen as the player
// chooses it, against the test release server, with the game started through
// the recording starter.
#include <gtest/gtest.h>

#include <future>

#include "base/sha256.h"
#include "install/patch.h"
#include "launcher/lifecycle.h"
#include "platform/fake/program_starter_fake.h"
#include "platform/file_digest.h"
#include "release/stamp.h"
#include "support/running_launcher.h"
#include "support/test_release.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class PlayEndToEnd : public RunningLauncher {
 protected:
  void SetUp() override {
    RunningLauncher::SetUp();
    confirm_game(server);
    voice = make_component("voice", "modZornivel", "1.0", {});
    for (int i = 0; i < 5; ++i) {
      voice.files.push_back(served_file(server, "content/f" + std::to_string(i) + ".txt", test_bytes(700 + i, i)));
    }
    voice.size = total_size(voice.files);
  }

  void publish(const Component& release) { server.put(kBetaManifest, manifest_text({release}, "beta")); }
  // The launcher with the voice copy 1.0 installed, as the page installs it;
  // `with_tray`: with the shell's setup (the tray and the periodic tasks).
  void start_installed(bool with_tray = false) {
    publish(voice);
    if (with_tray) options.shell = {setup_app, handle_window_event};
    start();
    ASSERT_TRUE(call("fetch_manifest").first);
    ASSERT_TRUE(call("apply_components").first);
    ASSERT_EQ(live_version(), "1.0");
  }
  // The events since `from`, a bg-update with its state.
  Names events(std::size_t from) const {
    Names names;
    const auto sent = host.events();
    for (std::size_t i = from; i < sent.size(); ++i) {
      names.push_back(sent[i].name == "bg-update"
                          ? "bg-update " + json::Document::parse(sent[i].payload)["state"].get<std::string>()
                          : sent[i].name);
    }
    return names;
  }
  std::string live_version() const {
    std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
    return stamp ? stamp->version : "none";
  }
  // The game started directly, in its own folder.
  platform::ProgramStart game_start() const {
    const fs::path folder = game / "bin" / "x64_dx12";
    return {folder / "witcher3.exe", {"-debugscripts"}, folder};
  }

  Component voice;
  ReleaseServer server;
  platform::RecordingProgramStarter starter;
  platform::ScopedFacility<platform::ProgramStarter> use_starter{starter};
};

TEST_F(PlayEndToEnd, ASmallUpdateIsInstalledThenTheGameStarts) {
  start_installed();
  Component update = voice;
  update.version = "1.1";
  update.files[2] = served_file(server, "content/f2.txt", "the third, anew");
  publish(update);
  std::string version_at_start;
  starter.on_start = [&](const platform::ProgramStart&) { version_at_start = live_version(); };
  const std::size_t before = host.events().size();

  auto [ok, answer] = call("play");
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(json::compact(answer), R"({"updated":"1.1","background":null})");
  EXPECT_EQ(version_at_start, "1.1") << "the update is in before the game starts";
  EXPECT_EQ(starter.starts(), std::vector<platform::ProgramStart>{game_start()});
  EXPECT_EQ(slurp(game / "mods/modZornivel/content/f2.txt"), "the third, anew");
  const Names sent = events(before);
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](const std::string& n) { return n == "install-progress"; }));
  EXPECT_EQ(json::Document::parse(host.events().back().payload)["phase"], "done");
}

TEST_F(PlayEndToEnd, ALargeUpdateGoesToTheBackgroundWhileTheGameStarts) {
  start_installed();
  // A voice bank of the game's own, patched: the patch that fits the game's
  // bank is small, but until the bank is hashed the estimate takes the
  // largest patch offered, far above what a start waits for.
  const std::string patch = make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})", "UKR1");
  const fs::path scratch = write("scratch/bank", slurp(game / kGameBank));
  ASSERT_TRUE(apply_bank_patch(write("scratch/patch", patch), scratch, nullptr).ok());
  const std::string bank = slurp(scratch);
  FileEntry patched;
  patched.path = "content/uapc.w3speech";
  patched.size = bank.size();
  patched.sha256 = sha256_hex(bank);
  patched.from_game = kGameBank;
  patched.patches = std::vector<Patch>{
      {sha256_hex(slurp(game / kGameBank)), server.put("/patches/ua", patch), patch.size(), sha256_hex(patch)},
      {std::string(64, 'e'), server.url("/patches/other"), 300'000'000, std::string(64, 'f')}};
  Component update = voice;
  update.version = "1.1";
  update.files.push_back(patched);
  publish(update);
  std::future<void> changed = awaited("components-changed");
  const std::size_t before = host.events().size();

  auto [ok, answer] = call("play");
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(json::compact(answer), R"({"updated":null,"background":"1.1"})");
  EXPECT_EQ(starter.starts(), std::vector<platform::ProgramStart>{game_start()});
  ASSERT_EQ(changed.wait_for(120s), std::future_status::ready);

  EXPECT_EQ(events(before),
            (Names{"bg-update downloading", "bg-update ready", "bg-update idle", "components-changed"}));
  EXPECT_EQ(json::Document::parse(host.events()[before].payload),
            json::Document::parse(R"({"state":"downloading","version":"1.1","error":null})"));
  EXPECT_EQ(live_version(), "1.1");
  EXPECT_EQ(sha256_file(game / "mods/modZornivel/content/uapc.w3speech").value(), patched.sha256);
  EXPECT_EQ(server.requests("/patches/other"), 0);
  const Names ops = host.operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(),
                      "notify Веларин: Завантажую оновлення мода 1.1 у фоні. Встановлю, коли гра буде закрита."),
            ops.end());
}

TEST_F(PlayEndToEnd, TheTrayItemPlaysAndAFailedStartShowsTheWindowWithAToast) {
  start_installed(true);
  starter.failure = std::make_error_code(std::errc::permission_denied);
  std::future<void> toast = awaited("toast");
  host.choose_tray_item("play");
  ASSERT_EQ(toast.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(host.events().back().payload.rfind(R"("Не вдалося запустити гру: )", 0), 0u)
      << host.events().back().payload;
  EXPECT_TRUE(host.window_visible());

  starter.failure.clear();
  std::promise<void> started;
  starter.on_start = [&](const platform::ProgramStart&) { started.set_value(); };
  host.choose_tray_item("play");
  ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(starter.starts().back(), game_start());
}

}  // namespace
}  // namespace zv::testing
