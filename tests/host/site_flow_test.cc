// The launcher as it runs, on the headless shell, linked to the fake site:
// the player signs in with a code, votes in the game and signs out.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "host/headless_host.h"
#include "launcher/lifecycle.h"
#include "launcher/startup.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "relay/relay.h"
#include "shell/files.h"
#include "support/fake_site.h"
#include "support/temp_home.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

class SiteFlow : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    PersistedSettings settings = default_settings();
    settings.site_url = site.url();
    settings.stats = false;
    ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));
    options.args = {"zornivel", "--hidden"};
    options.end_process = false;
    options.make_host = [this](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return host; };
    options.shell.setup = [](App& app, bool first_start, bool hidden) {
      app.state().site_timings.upload_period = 100ms;
      return setup_app(app, first_start, hidden);
    };
    options.shell.close_requested = handle_window_event;
  }

  // The page's call; answers the result's JSON, or the error text after "error: ".
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = answer->get_future();
    host.invoke(Call{command, args, Responder([answer](bool success, std::string json) {
                       answer->set_value(success ? json : "error: " + json);
                     })});
    return answered.get();
  }
  bool wait_for_event(const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& event : host.events()) {
        if (event.name == name) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  FakeSite site;
  HeadlessHost host;
  StartOptions options;
};

TEST_F(SiteFlow, SignInVotesReachTheSiteSignOut) {
  std::future<int> launcher = std::async(std::launch::async, [this] { return run(options); });
  ASSERT_TRUE(host.wait_until_running(20s));

  EXPECT_EQ(call("pair_code", R"({"code":"abcd-1234"})"), R"({"name":"Олена","avatar":null,"handle":"olena"})");
  EXPECT_EQ(credentials.stored({"zornivel-launcher", "site-token"}), "tok-1");

  site.answer(FakeSite::kVotes, {200, R"({"game_votes":{"up":1,"down":0,"total":1}})"});
  fs::create_directories(script_log_path()->parent_path());
  std::ofstream(*script_log_path()) << "game line\n[zornivel] VOTE 0x1A +1 v1.2.3\n[zornivel] LINE 0x1A\n";
  ASSERT_TRUE(site.wait_for(FakeSite::kVotes, 1, 10s));
  const FakeSite::Request upload = site.requests(FakeSite::kVotes)[0];
  EXPECT_EQ(upload.authorization, "Bearer tok-1");
  EXPECT_NE(upload.body.find(R"("heard":[{"line_id":"0x1A","n":1}])"), std::string::npos) << upload.body;
  EXPECT_NE(upload.body.find(R"("line_id":"0x1A","result":"up","version":"1.2.3"})"), std::string::npos);
  ASSERT_TRUE(wait_for_event("vote-sent", 5s));
  EXPECT_NE(call("get_relay").find(R"("queue":0,"heard":0,"auth_lost":false,"game_votes":{"up":1,"down":0,"total":1})"),
            std::string::npos);

  EXPECT_EQ(call("logout"), "null");
  ASSERT_EQ(site.requests(FakeSite::kLogout).size(), 1u);
  EXPECT_EQ(site.requests(FakeSite::kLogout)[0].authorization, "Bearer tok-1");
  EXPECT_FALSE(credentials.stored({"zornivel-launcher", "site-token"}));
  EXPECT_EQ(call("me"), "null") << "signed out";

  host.choose_tray_item("quit");
  EXPECT_EQ(launcher.get(), 0);
  EXPECT_NE(slurp(queue_path()).find(R"("sent":{})"), std::string::npos);
}

}  // namespace
}  // namespace zv::testing
