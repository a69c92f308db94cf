/*
 * Gathers the facts of the usage report, writes them as one JSON object and posts it without a
 * token. A cycle checks the setting first, then makes sure of the install id, reads the settings
 * and probes the game. A background coroutine repeats the cycle until the application is gone.
 * Failures are dropped, and the next cycle simply builds a new report.
 */
#include "relay/usage_report.h"

#include "json/writer.h"
#include "relay/relay.h"
#include "relay/relay_status.h"
#include "relay/site.h"
#include "release/catalogue.h"
#include "release/stamp.h"
#include "shell/app.h"

namespace zv {
namespace {

UsageReportInputs& inputs() {
  static UsageReportInputs installed;
  return installed;
}

bool log_found() {
  std::optional<std::filesystem::path> log = script_log_path();
  std::error_code ec;
  // With the error code given, a missing or unreadable path answers false instead of throwing.
  return log && std::filesystem::is_regular_file(*log, ec);
}

}  // namespace

void set_usage_report_inputs(UsageReportInputs installed) { inputs() = std::move(installed); }

std::string launcher_ping_body(const LauncherPing& ping) {
  // Unknown values are written as null, so each report has the same ten members.
  json::Document doc = json::Document::object();
  doc["install_id"] = ping.install_id;
  doc["keys_bound"] = json::or_null(ping.keys_bound);
  doc["launch_flag"] = json::or_null(ping.launch_flag);
  doc["launcher"] = ping.launcher;
  doc["log_found"] = ping.log_found;
  doc["script_flush"] = json::or_null(ping.script_flush);
  doc["store"] = ping.store;
  doc["video"] = json::or_null(ping.video);
  doc["voice"] = json::or_null(ping.voice);
  doc["voting"] = ping.voting;
  return json::compact(doc);
}

std::optional<std::string> installed_component_version(const PersistedSettings& settings, std::string_view dir) {
  Result<std::filesystem::path> game = check_game_dir(settings);
  if (!game) return std::nullopt;
  std::optional<Stamp> stamp = read_mod_stamp(*game, dir);
  if (!stamp) return std::nullopt;
  return stamp->version;
}

LauncherPing build_launcher_ping(const App& app) {
  AppState& state = app.state();
  const std::string install_id = ensure_install_id(state);
  // Taken after the id is ensured. The probe, both versions, the store and the voting flag then
  // come from this one snapshot and agree with each other.
  const PersistedSettings settings = settings_snapshot(state);
  GameConfigProbe probe;
  // Calling an empty std::function would throw, so without a probe both findings stay unset.
  if (inputs().probe_game_config) probe = inputs().probe_game_config(settings);
  return LauncherPing{
      .install_id = install_id,
      .keys_bound = probe.keys_bound,
      .launch_flag = launch_flag_status(state),
      .launcher = launcher_version(),
      .log_found = log_found(),
      .script_flush = probe.script_flush,
      .store = settings.store.value_or("unknown"),
      .video = installed_component_version(settings, "modZornivelVideo"),
      .voice = installed_component_version(settings, "modZornivel"),
      .voting = settings.voting,
  };
}

void send_usage_report(const App& app) {
  AppState& state = app.state();
  // Checked before anything is built, so that no install id is made or saved while reports are
  // off.
  if (!settings_snapshot(state).stats) return;
  const std::string body = launcher_ping_body(build_launcher_ping(app));
  (void)send_site_call(state, settings_snapshot(state), {"POST", "/api/launcher/ping", body, std::nullopt});
}

namespace {

// The shared lifetime is held by value in the coroutine frame, so it can still be asked after the
// application has gone. A false answer from run_while_alive ends the loop.
Task<void> ping_rounds(const App& app, std::shared_ptr<AppLifetime> life, TaskRuntime& runtime, SiteTimings timings) {
  co_await runtime.sleep(timings.ping_delay);
  for (;;) {
    if (!co_await run_while_alive(runtime, life, [&app] { send_usage_report(app); })) co_return;
    co_await runtime.sleep(timings.ping_period);
  }
}

}  // namespace

// The handle is used only inside a cycle, where it is known to live.
Task<void> ping_loop(const App& app) {
  // The lifetime, runtime and timings are read from the handle here, before the first sleep, while
  // the caller still holds it.
  return ping_rounds(app, app.lifetime(), app.runtime(), app.state().site_timings);
}

void spawn_ping_task(const App& app) { app.runtime().spawn(ping_loop(app)); }

}  // namespace zv
