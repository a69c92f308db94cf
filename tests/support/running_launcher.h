// The launcher run as the player starts it (run(), its start-up and its own
// commands) in a temporary home, on the headless shell, with an in-memory
// credential store and no game or store running; driven through its
// commands as the page drives it. A running launcher ends with the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/headless_host.h"
#include "json/writer.h"
#include "launcher/startup.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "shell/files.h"
#include "shell/settings.h"
#include "support/release_server.h"
#include "support/temp_home.h"
#include "support/voice_bank.h"

namespace zv::testing {

class RunningLauncher : public TempHome {
 protected:
  inline static const std::string kStableManifest = "/launcher/manifest.json";
  inline static const std::string kBetaManifest = "/launcher/beta/manifest.json";
  // The game's Polish voice bank, which the mod's Ukrainian one is patched from.
  inline static const std::string kGameBank = "content/content0/plpc.w3speech";

  RunningLauncher() {
    options.args = {"zornivel", "--hidden"};
    options.end_process = false;
    options.make_host = [this](const AppConfig&, const std::shared_ptr<HttpClient>&) -> Host& { return host; };
  }
  void TearDown() override {
    for (int id : listeners_) host.unsubscribe(id);
    if (launcher.valid()) stop();
    TempHome::TearDown();
  }

  // A game folder the player has confirmed, `game`, with the game's voice
  // bank of two lines; the launcher finds both its release manifests on
  // `releases` and leaves the start with the session alone.
  void confirm_game(const ReleaseServer& releases) {
    game = root() / "game";
    write("game/bin/x64_dx12/witcher3.exe", "MZ");
    write("game/" + kGameBank, make_bank({{1, "AAAA", "aa"}, {2, "BBBB", "bb"}}));
    set_env("ZORNIVEL_BETA_MANIFEST", releases.url(kBetaManifest));
    PersistedSettings settings = default_settings();
    settings.game_dir = game.string();
    settings.game_confirmed = true;
    settings.manifest_url = releases.url(kStableManifest);
    settings.autostart = false;
    ASSERT_FALSE(write_atomic(config_path(), settings_to_text(settings)));
  }

  // Starts the launcher with `options` on a thread of its own and waits
  // until its setup is done.
  void start() {
    launcher = std::async(std::launch::async, [options = options] { return run(options); });
    ASSERT_TRUE(host.wait_until_running(std::chrono::seconds(20)));
  }
  // Ends the launcher's event loop; its exit code.
  int stop() {
    host.exit(0);
    return launcher.get();
  }

  // Calls a command as the page does; the answer, or the error text.
  std::pair<bool, json::Document> call(const std::string& command, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    host.invoke(Call{command, args, Responder([answer](bool ok, std::string text) {
                       answer->set_value({ok, std::move(text)});
                     })});
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {false, "no answer"};
    auto [ok, text] = future.get();
    return {ok, json::Document::parse(text)};
  }

  // Resolves at the first event of that name sent from now on.
  std::future<void> awaited(std::string name) {
    auto seen = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    listeners_.push_back(host.subscribe([=](const HeadlessHost::Event& event) {
      if (event.name == name) std::call_once(*once, [&] { seen->set_value(); });
    }));
    return seen->get_future();
  }

  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes{processes};
  HeadlessHost host;
  StartOptions options;
  std::future<int> launcher;
  fs::path game;  // set by confirm_game()

 private:
  std::vector<int> listeners_;
};

}  // namespace zv::testing
