/*
 * Ties the launcher's window, tray and process end together on the main thread. Setup builds the
 * tray, whose handlers lead back to the functions here, then settles autostart, the window and the
 * background work. Closing the window and the tray's menu share one quit path, which stores the
 * vote queue before the exit request.
 */
#include "launcher/lifecycle.h"

#include "app/app_config.h"
#include "base/log.h"
#include "relay/config_guard.h"
#include "install/release_check.h"
#include "json/reader.h"
#include "launcher/settings_commands.h"
#include "relay/relay.h"
#include "relay/usage_report.h"
#include "relay/vote_upload.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/vote_queue.h"

namespace zv {
namespace {

// Unwraps a failure's JSON string into plain text. A value of another kind and malformed JSON both
// fall through to the general message.
std::string failure_text(const std::string& json_value) {
  try {
    json::Reader r(json_value);
    if (r.peek() == json::Kind::String) return r.read_string();
  } catch (const json::Error&) {
  }
  return std::string(kUnexpectedFailure);
}

}  // namespace

Status setup_app(App& app, bool first_start, bool hidden) {
  TraySpec tray;
  tray.id = std::string(kTrayId);
  tray.tooltip = std::string(kProductName);
  tray.menu = {{"open", "Відкрити"}, {"play", "Грати"}, {"quit", "Вийти"}};
  tray.on_menu = [&app](const std::string& id) { handle_tray_menu(app, id); };
  tray.on_event = [&app](const TrayEvent& event) { handle_tray_click(app, event); };
  // Returning here leaves autostart, the window and the background tasks untouched.
  if (Status built = app.host().create_tray(std::move(tray)); !built) return built;

  PersistedSettings settings = settings_snapshot(app.state());
  // A first start applies the setting even when it is off, which can remove an existing entry;
  // later starts with it off leave the entry alone.
  if (first_start || settings.autostart) apply_autostart(app, settings.autostart);
  if (!hidden) show_main_window(app);
  // The background work, in this order; each starter is called here once its
  // subsystem builds it.
  spawn_relay_thread(app);
  spawn_ping_task(app);
  spawn_config_guard_task(app);
  spawn_manifest_check_task(app);
  spawn_vote_upload_task(app);
  return {};
}

void handle_window_event(App& app) {
  if (settings_snapshot(app.state()).tray) {
    if (std::optional<MainWindow> window = main_window(app)) window->hide();
  } else {
    quit_app(app);
  }
}

void handle_tray_menu(App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "play") {
    tray_play_task(app);
  } else if (item_id == "quit") {
    quit_app(app);
  }
}

void handle_tray_click(App& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == TrayEvent::Button::Left &&
      event.state == TrayEvent::ButtonState::Up) {
    show_main_window(app);
  }
}

void tray_play_task(App& app) {
  Call call{"play", "{}", Responder([&app](bool success, std::string json) {
              if (success) return;
              // The answer may arrive on another thread, so the window work is posted to the main
              // one. The text is decoded beforehand and captured by value.
              app.post_to_main([&app, text = failure_text(json)] {
                show_main_window(app);
                (void)emit_text_event(app, "toast", text);
              });
            })};
  dispatch_call(app, std::move(call));
}

void on_second_instance(const App& app) { show_main_window(app); }

void quit_app(App& app) {
  // The flush comes before the save, so the file holds the queue as the flush left it. The inner
  // scope releases the lock before the exit request.
  flush_votes_on_quit(app);
  {
    auto queue = app.state().queue.lock();
    save_queue(*queue);
  }
  app.host().exit(0);
}

}  // namespace zv
