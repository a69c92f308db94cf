// The launcher as it runs, on the headless shell, linked to the fake site:
// the player signs in with a code, votes in the game and signs out.
#include <gtest/gtest.h>

#include <fstream>

#include "launcher/lifecycle.h"
#include "relay/relay.h"
#include "support/fake_site.h"
#include "support/running_launcher.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

// Takes one player through sign-in, a vote and sign-out on a running launcher, checking each step
// by what the fake site received, what the credential store holds and what the page's calls
// answer. SetUp writes the settings file before the test calls start(), so the launcher comes up
// already pointed at the fake site. The vote enters through the script log, not through a page
// call, and leaves with the periodic upload.
class SiteFlow : public RunningLauncher {
 protected:
  void SetUp() override {
    RunningLauncher::SetUp();
    PersistedSettings settings = default_settings();
    settings.site_url = site.url();
    settings.stats = false;
    ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));
    options.shell.setup = [](App& app, bool first_start, bool hidden) {
      // Shortened before setup_app sets up the periodic tasks, so an upload falls well within the
      // test's 10 s wait.
      app.state().site_timings.upload_period = 100ms;
      return setup_app(app, first_start, hidden);
    };
    options.shell.close_requested = handle_window_event;
  }

  FakeSite site;
};

TEST_F(SiteFlow, SignInVotesReachTheSiteSignOut) {
  start();

  EXPECT_EQ(call("pair_code", R"({"code":"abcd-1234"})"),
            std::make_pair(true, json::Document::parse(R"({"name":"Олена","avatar":null,"handle":"olena"})")));
  EXPECT_EQ(credentials.stored({"zornivel-launcher", "site-token"}), "tok-1");

  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":1,"down":0,"total":1}})"});
  // Taken before the log is written, so an event from a quick upload is not missed.
  std::future<void> vote_sent = awaited("vote-sent");
  fs::create_directories(script_log_path()->parent_path());
  // The temporary stream closes at the end of this statement, which flushes the lines; "+1 v1.2.3"
  // is then expected as result "up", version "1.2.3".
  std::ofstream(*script_log_path()) << "game line\n[zornivel] VOTE 0x1A +1 v1.2.3\n[zornivel] LINE 0x1A\n";
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 1, 10s));
  const FakeSite::Request upload = site.requests(FakeSite::kVotes)[0];
  EXPECT_EQ(upload.authorization, "Bearer tok-1");
  EXPECT_NE(upload.body.find(R"("heard":[{"line_id":"0x1A","n":1}])"), std::string::npos) << upload.body;
  EXPECT_NE(upload.body.find(R"("line_id":"0x1A","result":"up","version":"1.2.3"})"), std::string::npos);
  // The site can record the request before the launcher has handled its answer, so the empty queue
  // is checked only after this event.
  ASSERT_EQ(vote_sent.wait_for(5s), std::future_status::ready);
  auto [relayed, relay] = call("get_relay");
  EXPECT_TRUE(relayed) << relay;
  EXPECT_NE(
      json::compact(relay).find(R"("queue":0,"heard":0,"auth_lost":false,"game_votes":{"up":1,"down":0,"total":1})"),
      std::string::npos)
      << relay;

  EXPECT_EQ(call("logout"), std::make_pair(true, json::Document()));
  ASSERT_EQ(site.requests(FakeSite::kLogout).size(), 1u);
  EXPECT_EQ(site.requests(FakeSite::kLogout)[0].authorization, "Bearer tok-1");
  EXPECT_FALSE(credentials.stored({"zornivel-launcher", "site-token"}));
  EXPECT_EQ(call("me"), std::make_pair(true, json::Document())) << "signed out";

  host.choose_tray_item("quit");
  // Waits for the launcher to end, so the queue file read next is its final state.
  EXPECT_EQ(launcher.get(), 0);
  EXPECT_NE(slurp(queue_path()).find(R"("sent":{})"), std::string::npos);
}

}  // namespace
}  // namespace zv::testing
