/*
 * Takes the launcher from the first instruction of its start to the exit code. One StartupSettings
 * record carries the state: read_startup_settings fills it from disk, put_game_folder_in_order
 * completes it, prepare_start saves it, and run moves its settings into the shared AppState. run
 * claims the single instance before touching any of this, then builds the HTTP client, the vote
 * queue, the configuration, the host and the App, and hands control to host.run through hooks that
 * point back at its own locals.
 */
#include "launcher/startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_config.h"
#include "base/log.h"
#include "base/path_text.h"
#include "game/config_probe.h"
#include "game/detection.h"
#include "game/game_config.h"
#include "game/launch_flag.h"
#include "game/shortcut.h"
#include "install/links.h"
#include "json/reader.h"
#include "launcher/lifecycle.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "relay/relay_status.h"
#include "relay/usage_report.h"
#include "release/catalogue.h"
#include "release/component_state.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "shell/http_client.h"
#include "shell/vote_queue.h"

namespace zv {
namespace {

constexpr std::string_view kVoiceFolder = "modZornivel";

// A failed read is kept apart from an absent entry: it sets token_unknown, so the later save can
// leave the stored token alone. With no credential entry to ask, or nothing in it, both fields
// stay as they were.
void read_token(PersistedSettings& settings) {
  std::optional<TokenCredential> credential = token_credential();
  if (!credential) return;
  TokenCredential::Read stored = credential->read();
  if (stored.status == TokenCredential::ReadStatus::Found) {
    settings.token = std::move(stored.token);
  } else if (stored.status == TokenCredential::ReadStatus::Failed) {
    settings.token_unknown = true;
  }
}

// The version goes up even when the keys stay, so the question is asked once per record: keys_v 1
// with IK_E and IK_R becomes 2 and answers false. The answer therefore tells of moved keys, not of
// a changed record.
bool migrate_vote_keys(PersistedSettings& settings) {
  if (settings.keys_v >= 2) return false;
  settings.keys_v = 2;
  if (settings.key_like != "IK_E" || settings.key_dislike != "IK_Q") return false;
  settings.key_like = "IK_Equals";
  settings.key_dislike = "IK_Minus";
  return true;
}

// Links deleted or damaged since the last run are made again.
void remake_voice_links(const PersistedSettings& settings) {
  // A component without a recorded wish counts as wanted; an explicit false ends here. The caller
  // must have set game_dir, which is dereferenced next.
  if (!component_wish(settings.components, "voice").value_or(true)) return;
  const fs::path game = text_path(*settings.game_dir);
  std::error_code ec;
  // The error_code overload makes an unreadable path count as no folder instead of throwing.
  if (!fs::is_directory(mod_folder(game, kVoiceFolder), ec)) return;
  if (auto links = sync_links(game, kVoiceFolder); !links) log_line(links.error());
}

// The usage report asks without the gamepad's binding.
void connect_usage_report_inputs() {
  set_usage_report_inputs({.probe_game_config = [](const PersistedSettings&) {
    const ProbeResult probe = probe_game_config(false);
    return GameConfigProbe{probe.keys_bound, probe.script_flush};
  }});
}

}  // namespace

StartupSettings read_startup_settings() {
  StartupSettings start;
  const fs::path config = config_path();
  std::optional<std::string> text = read_file(config);
  // An empty file is valid UTF-8, so it passes this test, fails in the parser and leaves
  // config_missing false.
  if (!text || !json::is_valid_utf8(*text)) {
    keep_damaged_file(config);  // the start-up save replaces it with the defaults
    start.settings = default_settings();
    start.config_missing = true;
  } else {
    try {
      start.settings = read_settings(*text);
    } catch (const json::Error&) {
      keep_damaged_file(config);  // the start-up save replaces it with the defaults
      start.settings = default_settings();
    }
    // A token in the file wins over the credential entry, which is then not read. The save is
    // unconditional here because it moves the token out of the file, even when no migration
    // changed anything.
    if (start.settings.token) {
      migrate_settings(start.settings);
      (void)persist_settings(start.settings);
    } else {
      read_token(start.settings);
      if (migrate_settings(start.settings)) (void)persist_settings(start.settings);
    }
  }
  // Runs after the saves above, so the raised keys_v reaches the disk with the save in
  // prepare_start.
  start.keys_migrated = migrate_vote_keys(start.settings);
  return start;
}

void put_game_folder_in_order(StartupSettings& start) {
  PersistedSettings& s = start.settings;
  // A readable stamp in the voice folder confirms the game folder; a missing one never takes a
  // confirmation back. The test comes before the search, so a folder located below is not
  // confirmed by this call.
  if (s.game_dir && !s.game_confirmed && read_mod_stamp(text_path(*s.game_dir), kVoiceFolder)) s.game_confirmed = true;
  if (!s.game_dir) {
    GameLocation found = locate_game();
    if (found.status == "found" && found.dir) {
      s.game_dir = found.dir;
      s.store = found.store;
    }
    if (!s.game_dir) return;
  }
  // A saved "unknown" is treated like no store, and detection overwrites it only with a real
  // answer.
  if (!s.store || *s.store == "unknown") {
    std::string store = detect_store(text_path(*s.game_dir));
    if (store != "unknown") s.store = store;
  }
  const fs::path game = text_path(*s.game_dir);
  // Swaps come first: recovery can bring the voice folder back to its live place, and
  // remake_voice_links does nothing while that folder is absent.
  for (const CatalogueEntry& component : builtin_catalogue()) recover_interrupted_swap(game, component.dir);
  remake_voice_links(s);
}

StartupSettings prepare_start() {
  StartupSettings start = read_startup_settings();
  put_game_folder_in_order(start);
  (void)persist_settings(start.settings);
  // The game's key bindings follow the migrated keys; nothing else runs yet,
  // so the record may be saved by it.
  if (start.keys_migrated) (void)configure_game_files(start.settings, true);
  // A folder that was merely located gets no shortcut written into it.
  if (start.settings.game_confirmed && start.settings.game_dir) ensure_launcher_shortcut(text_path(*start.settings.game_dir));
  return start;
}

RelayStatusInputs relay_status_inputs() {
  RelayStatusInputs inputs;
  inputs.look_up_launch_flag = [](const PersistedSettings& settings) {
    return look_up_launch_flag(settings.store.value_or(""), settings.game_dir.value_or(""));
  };
  inputs.scan_desktop_shortcuts = [] { return std::optional(scan_desktop_shortcuts()); };
  return inputs;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

int run(const StartOptions& options) {
  // Decided first, so two starts never prepare the settings and the game
  // folder at the same time.
  Result<std::optional<platform::InstanceClaim>> claim = platform::InstanceClaim::claim("zornivel-launcher");
  if (!claim) {
    log_line(claim.error());
    return 1;
  }
  // An empty claim means another instance holds the name, which is a normal end and not an error.
  if (!*claim) return 0;
  platform::InstanceClaim& instance = **claim;

  StartupSettings start = prepare_start();
  const bool hidden = has_hidden_flag(options.args);

  Result<std::shared_ptr<HttpClient>> http = HttpClient::create(HttpClient::Options{});
  if (!http) {
    std::fprintf(stderr, "http client: %s\n", http.error().c_str());
    return 1;
  }
  Queue queue = load_queue();

  Result<AppConfig> config = app_context_on_large_stack();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  // Must precede the AppState below, which moves the HTTP client out of this local. The
  // configuration stays here and has to outlive the host.
  Host& host = options.make_host(*config, *http);
  set_relay_status_inputs(relay_status_inputs());
  connect_usage_report_inputs();

  TaskRuntime runtime;
  App app(host, runtime, options.commands ? *options.commands : command_bodies());
  // From here on start.settings is moved from; only the flags in start may still be read.
  app.manage(std::make_unique<AppState>(std::move(*http), std::move(start.settings), std::move(queue)));
  // The callback only posts, so on_second_instance runs on the main thread.
  instance.listen([&app] { app.post_to_main([&app] { on_second_instance(app); }); });

  ShellHooks hooks;
  hooks.config = &*config;
  // config_missing and hidden are copied, while app and options are references that stay valid
  // because host.run returns before run's locals end.
  hooks.setup = [&app, &options, config_missing = start.config_missing, hidden]() -> Status {
    if (!options.shell.setup) return {};
    return options.shell.setup(app, config_missing, hidden);
  };
  hooks.invoke = [&app](Call call) { dispatch_call(app, std::move(call)); };
  hooks.close_requested = [&app, &options] {
    if (options.shell.close_requested) options.shell.close_requested(app);
  };
  int code = host.run(std::move(hooks));
  if (options.end_process) {
    // _Exit runs no destructors and flushes no streams, so buffered output has to be written out
    // first. With end_process false, run returns instead and its locals are destroyed in reverse
    // order.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace zv
