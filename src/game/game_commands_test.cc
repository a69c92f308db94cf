/*
 * Runs the launcher on a headless host and checks the fix of Steam's launch options from the
 * page's side, over HTTP. The test prepares a Steam account file and saved settings, starts the
 * launcher on a second thread, posts commands to the bridge, and compares both the answers and the
 * files on disk. The host has to be told to exit before the launcher's result can be read.
 */
#include "game/game_commands.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "host/bridge.h"
#include "host/headless_host.h"
#include "launcher/startup.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/program_starter_fake.h"
#include "relay/relay_status.h"
#include "shell/files.h"
#include "support/store_clients.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

// The launcher over loopback with its own command bodies, on a home whose
// Steam account lacks the option and no Steam running.
class StoreFix : public TempHome {
 protected:
  void TearDown() override {
    // These inputs live outside the fixture, so they are emptied before the temporary home goes.
    set_relay_status_inputs({});
    TempHome::TearDown();
  }

  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  platform::RecordingProgramStarter starter;
  platform::ScopedFacility<platform::ProgramStarter> use_starter{starter};
};

TEST_F(StoreFix, FixLaunchFlagWritesSteamsFileAndTheRelayShowsIt) {
  const fs::path account = write(fs::relative(system_steam_folder() / "userdata/7/config/localconfig.vdf", root()),
                                 steam_localconfig("-dx11"));
  PersistedSettings settings = default_settings();
  settings.store = "steam";
  write("Games/Witcher 3/bin/x64_dx12/witcher3.exe", "");
  settings.game_dir = (root() / "Games" / "Witcher 3").string();
  // False means saved, since what comes back is an error. The test hands the store and the game
  // folder to the launcher only this way, so it has to happen before the start.
  ASSERT_FALSE(persist_settings(settings));

  HeadlessHost host;
  Bridge bridge(host, 0);
  ASSERT_TRUE(bridge.port());
  StartOptions options;
  options.args = {"zornivel", "--hidden"};
  options.end_process = false;
  options.shell.setup = [](App&, bool, bool) -> Status { return {}; };
  options.make_host = [&host](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return host; };
  // run blocks until the host exits, so it needs its own thread; the wait that follows keeps the
  // first request from coming too early.
  std::future<int> launcher = std::async(std::launch::async, [&] { return run(options); });
  ASSERT_TRUE(host.wait_until_running(20s));

  httplib::Client client("127.0.0.1", *bridge.port());
  httplib::Result relay = client.Post("/invoke/get_relay", "{}", "application/json");
  ASSERT_TRUE(relay);
  EXPECT_NE(relay->body.find(R"("launch_flag":null)"), std::string::npos) << "missing, Steam closed: " << relay->body;

  client.set_read_timeout(60s);
  httplib::Result fixed = client.Post("/invoke/fix_launch_flag", "{}", "application/json");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->status, 200);
  EXPECT_EQ(fixed->body, R"("Параметр -debugscripts дописано в Steam.")");
  EXPECT_EQ(slurp(account), steam_localconfig("-dx11 -debugscripts"));
  EXPECT_EQ(slurp(testing::with_suffix(account, ".zornivel.bak")), steam_localconfig("-dx11"));
  EXPECT_TRUE(starter.starts().empty()) << "Steam was not running: nothing is started";

  // Asked again of the same launcher, so the status must have taken in the fix: it goes from null
  // to written.
  relay = client.Post("/invoke/get_relay", "{}", "application/json");
  ASSERT_TRUE(relay);
  EXPECT_NE(relay->body.find(R"("launch_flag":"written")"), std::string::npos) << relay->body;

  host.exit(0);
  EXPECT_EQ(launcher.get(), 0);
}

}  // namespace
}  // namespace zv::testing
