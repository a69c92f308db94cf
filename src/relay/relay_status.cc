/*
 * Gathers the voting status from the settings, the launch option, the shortcuts, the script log
 * and the queue, stores it in the application state and sends it to the page. The launch-option
 * and shortcut look-ups come first; only then are the queue and relay locks taken together, queue
 * first. `auth_lost` is not computed here, so a build keeps the value already stored.
 */
#include "relay/relay_status.h"

#include <utility>

#include "relay/relay.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/files.h"

namespace zv {
namespace {

RelayStatusInputs& inputs() {
  static RelayStatusInputs installed;
  return installed;
}

// The match is exact: "Steam" with a capital is not a store with a client here, so its shortcuts
// are judged instead.
bool store_has_client(const std::optional<std::string>& store) {
  return store && (*store == "steam" || *store == "gog" || *store == "epic");
}

// The state of the game's desktop shortcuts, where the store's own launch
// settings do not carry the option.
std::optional<std::string> shortcuts_status(const PersistedSettings& settings) {
  if (!settings.game_dir || store_has_client(settings.store)) return std::nullopt;
  if (!inputs().scan_desktop_shortcuts) return std::nullopt;
  std::optional<DesktopShortcutScan> scan = inputs().scan_desktop_shortcuts();
  if (!scan) return std::nullopt;
  // One shortcut to fix outweighs those in order: one to fix with three ok gives "fix", two ok
  // alone give "ok", an empty scan gives "none".
  if (!scan->to_fix.empty()) return "fix";
  return scan->ok > 0 ? "ok" : "none";
}

bool log_exists() {
  std::optional<fs::path> log = script_log_path();
  std::error_code ec;
  return log && fs::is_regular_file(*log, ec);
}

}  // namespace

void set_relay_status_inputs(RelayStatusInputs installed) { inputs() = std::move(installed); }

std::optional<std::string> launch_flag_status(AppState& state) {
  const PersistedSettings settings = settings_snapshot(state);
  if (!store_has_client(settings.store)) return std::nullopt;
  const std::string& store = *settings.store;
  // A held `client_running` stands only while the client runs; once it has
  // closed the option is looked at again.
  std::optional<HeldLaunchFlag> stale;
  // The lock lives only as long as this `if`, so neither the process check nor the look below runs
  // under it.
  if (auto held = state.launch_flag.lock(); *held && (*held)->store == store) {
    if ((*held)->outcome.kind() != LaunchFlagOutcome::Kind::client_running) {
      return std::string((*held)->outcome.status_name());
    }
    stale = **held;
  }
  if (stale && is_process_running(store_client(store)->executable)) return std::string(stale->outcome.status_name());
  std::optional<LaunchFlagOutcome> looked;
  if (inputs().look_up_launch_flag) looked = inputs().look_up_launch_flag(settings);

  auto held = state.launch_flag.lock();
  // An outcome for this store that differs from the one seen before the look was stored during it,
  // and wins. The stale `client_running` itself does not count, so the look may replace it.
  const bool stored_meanwhile = *held && (*held)->store == store && *held != stale;
  if (stored_meanwhile) return std::string((*held)->outcome.status_name());
  if (!looked) {
    // This also drops an outcome held for another store.
    held->reset();
    return std::nullopt;
  }
  *held = HeldLaunchFlag{store, std::move(*looked)};
  return std::string((*held)->outcome.status_name());
}

RelayStatus build_relay_status(AppState& state) {
  std::optional<std::string> launch_flag = launch_flag_status(state);
  std::optional<std::string> shortcuts = shortcuts_status(settings_snapshot(state));
  auto queue = state.queue.lock();
  // Holding both locks makes all the counts come from one state of the queue.
  auto relay = state.relay.lock();
  relay->log_found = log_exists();
  relay->last_sent = queue->last_sent;
  relay->last_ready = queue->last_ready;
  relay->queue = queue->votes.size();
  relay->heard = queue->heard.size();
  relay->game_votes = count_game_votes(*queue);
  relay->launch_flag = std::move(launch_flag);
  relay->shortcuts = std::move(shortcuts);
  return *relay;
}

json::Document serialize_relay_status(const RelayStatus& status) {
  json::Document doc = json::Document::object();
  doc["log_found"] = status.log_found;
  doc["last_sent"] = json::or_null(status.last_sent);
  doc["last_ready"] = json::or_null(status.last_ready);
  doc["queue"] = status.queue;
  doc["heard"] = status.heard;
  doc["auth_lost"] = status.auth_lost;
  doc["game_votes"] = serialize_game_votes(status.game_votes);
  doc["launch_flag"] = json::or_null(status.launch_flag);
  doc["shortcuts"] = json::or_null(status.shortcuts);
  return doc;
}

Status emit_relay_status(const App& app, const RelayStatus& status) {
  return emit_event(app, "relay", serialize_relay_status(status));
}

void refresh_relay_status(const App& app) { (void)emit_relay_status(app, build_relay_status(app.state())); }

void set_launch_flag_outcome(const App& app, std::string store, LaunchFlagOutcome outcome) {
  HeldLaunchFlag fresh{std::move(store), std::move(outcome)};
  {
    auto held = app.state().launch_flag.lock();
    if (*held == fresh) return;
    *held = std::move(fresh);
  }
  // The lock is given back first because the refresh takes it again.
  refresh_relay_status(app);
}

}  // namespace zv
