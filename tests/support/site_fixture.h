// The launcher's state linked to the fake site, without a display: real
// folders, the real HTTP client, the relay's commands, an in-memory credential
// store and a record of every event sent to the page. Waits are short.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/headless_host.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "relay/relay_commands.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "shell/http_client.h"
#include "support/fake_site.h"
#include "support/temp_home.h"

namespace zv::testing {

class SiteAccount : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    register_relay_commands(bodies);
    PersistedSettings settings = default_settings();
    settings.site_url = site.url();
    // A site silent for 2 s counts as stalled here, as one silent for a minute does in the launcher.
    auto http = HttpClient::create({.read_timeout = std::chrono::seconds(2)});
    auto state = std::make_unique<AppState>(*http, std::move(settings), Queue{});
    state->site_timings.upload_period = std::chrono::milliseconds(50);
    state->site_timings.ping_delay = std::chrono::milliseconds(20);
    state->site_timings.ping_period = std::chrono::milliseconds(100);
    state->site_timings.flush_limit = std::chrono::milliseconds(400);
    state->site_timings.pairing_deadline = std::chrono::seconds(5);
    state->site_timings.pairing_poll = std::chrono::milliseconds(20);
    state->site_timings.pairing_read_timeout = std::chrono::milliseconds(300);
    state->site_timings.pairing_connection_budget = std::chrono::milliseconds(600);
    app.manage(std::move(state));
  }
  void TearDown() override {
    site.release();
    state().pairing_gen.fetch_add(1);  // listeners left waiting end
    runtime.reset();                   // its work ends before the state goes
    TempHome::TearDown();
  }

  AppState& state() { return app.state(); }
  template <class Change>
  void change(Change change) {
    auto settings = state().settings.lock();
    change(*settings);
  }
  // The JSON payloads of the events of that name, in order.
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> payloads;
    for (const auto& event : host.events()) {
      if (event.name == name) payloads.push_back(event.payload);
    }
    return payloads;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : host.events()) names.push_back(event.name);
    return names;
  }
  // Calls a command as the page does and waits for its answer: the JSON of
  // the value, or the error text prefixed with "error: ".
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = answer->get_future();
    dispatch_call(app, Call{command, args, Responder([answer](bool success, std::string json) {
                              answer->set_value(success ? json : "error: " + json);
                            })});
    return answered.get();
  }

  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  HeadlessHost host;
  CommandRegistry bodies;
  std::unique_ptr<TaskRuntime> runtime = std::make_unique<TaskRuntime>(TaskRuntime::Options{2, 8});
  App app{host, *runtime, bodies};
  FakeSite site;
};

}  // namespace zv::testing
