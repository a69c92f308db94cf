/*
 * Checks the report's exact body and the rhythm of its sending. The body test writes settings and
 * game files, then compares the built JSON without sending it. The other two start the real
 * background task against a fake site and wait for its pings.
 */
#include "relay/usage_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "relay/relay.h"
#include "release/stamp.h"
#include "support/site_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::FakeSite;

class UsageReport : public testing::SiteAccount {
 protected:
  // The inputs are shared by the whole process, so a probe left installed would reach later tests.
  void TearDown() override {
    set_usage_report_inputs({});
    SiteAccount::TearDown();
  }
  fs::path game() const { return root() / "game"; }
  void stamp(const fs::path& folder, std::string version) const {
    Stamp stamp;
    stamp.version = std::move(version);
    // write_stamp answers with something true on failure, hence the negated check.
    ASSERT_FALSE(write_stamp(folder, stamp));
  }
};

TEST_F(UsageReport, TheReportDescribesThisCopysSetUp) {
  change([](PersistedSettings& s) { s.install_id = "0123456789abcdef0123456789abcdef"; });
  const std::string id = R"({"install_id":"0123456789abcdef0123456789abcdef",)";
  // With this file the folder passes as a game folder. The third case points to a folder without
  // it, and both versions become null.
  write("game/bin/x64_dx12/witcher3.exe", "MZ");
  stamp(mod_folder(game(), "modZornivel"), "1.2");
  // This copy lies outside mods, so its version 9.9 must not appear in the report.
  stamp(game() / "mods_off" / "modZornivelVideo", "9.9");

  struct Case {
    std::string name;
    std::function<void(PersistedSettings&)> set_up;
    std::string body;
  } cases[] = {
      {"no game folder, no store", [](PersistedSettings&) {},
       id + R"("keys_bound":null,"launch_flag":null,"launcher":"0.3.2","log_found":false,"script_flush":null,)"
            R"("store":"unknown","video":null,"voice":null,"voting":true})"},
      {"a voice copy, the video one switched off",
       [&](PersistedSettings& s) {
         s.game_dir = game().string();
         s.store = "unknown";
         s.voting = false;
       },
       id + R"("keys_bound":null,"launch_flag":null,"launcher":"0.3.2","log_found":false,"script_flush":null,)"
            R"("store":"unknown","video":null,"voice":"1.2","voting":false})"},
      {"a folder without the game",
       [&](PersistedSettings& s) {
         s.game_dir = (root() / "elsewhere").string();
         s.store = "steam";
       },
       id + R"("keys_bound":true,"launch_flag":"present","launcher":"0.3.2","log_found":true,)"
            R"("script_flush":false,"store":"steam","video":null,"voice":null,"voting":true})"},
  };
  for (const Case& c : cases) {
    // Each case starts from the defaults, so settings from the one before do not carry over.
    PersistedSettings settings = default_settings();
    settings.site_url = site.url();
    settings.install_id = "0123456789abcdef0123456789abcdef";
    c.set_up(settings);
    *state().settings.lock() = settings;
    // The store name also selects the case that has a launch flag, a probe and a log file. These
    // outlast the iteration, so that case must stay last: the earlier ones expect no log.
    if (settings.store == "steam") {
      *state().launch_flag.lock() = HeldLaunchFlag{"steam", LaunchFlagOutcome::present()};
      set_usage_report_inputs({.probe_game_config = [](const PersistedSettings&) {
        return GameConfigProbe{true, false};
      }});
      // The stream does not create folders and would fail silently without them. Being a
      // temporary, it is closed before the report is built.
      fs::create_directories(script_log_path()->parent_path());
      std::ofstream(*script_log_path()) << "log";
    }
    EXPECT_EQ(launcher_ping_body(build_launcher_ping(app)), c.body) << c.name;
  }
}

TEST_F(UsageReport, SentDailyWhileAllowedWithAnIdSavedFirst) {
  std::string saved_before_report;
  // The settings file is copied while a request is being handled. Finding the id in the copy shows
  // that it was on disk by then, not just in memory.
  site.on_request([&](const FakeSite::Request&) { saved_before_report = slurp(config_path()); });
  spawn_ping_task(app);
  // Two pings are needed, since one alone would not show that the task repeats.
  ASSERT_TRUE(site.wait_for(FakeSite::kPing, 2, 5s)) << "the first after the delay, then each period";
  const std::string id = *settings_snapshot(state()).install_id;
  EXPECT_NE(saved_before_report.find(id), std::string::npos);
  for (const FakeSite::Request& ping : site.requests(FakeSite::kPing)) {
    EXPECT_FALSE(ping.authorization);
    EXPECT_NE(ping.body.find(R"({"install_id":")" + id + '"'), std::string::npos);
  }
}

TEST_F(UsageReport, NothingGoesWhileStatsAreOffAndFailuresChangeNothing) {
  change([](PersistedSettings& s) { s.stats = false; });
  spawn_ping_task(app);
  // There is no event to wait for when nothing should happen, so a fixed pause stands in.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(site.requests().empty());
  // A switched-off cycle must not even make an id.
  EXPECT_FALSE(settings_snapshot(state()).install_id);

  site.answer(FakeSite::kPing, {500, "{}"});
  change([](PersistedSettings& s) { s.stats = true; });
  // The second ping shows that the first one's 500 did not end the loop.
  ASSERT_TRUE(site.wait_for(FakeSite::kPing, 2, 5s)) << "switched on: from the next cycle";
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace zv
