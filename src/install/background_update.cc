/*
 * Changes the shared background-update record under its lock, then sends a copy of it as a
 * `bg-update` event.
 */
#include "install/background_update.h"

#include "shell/app.h"

namespace zv {

json::Document bg_update_to_json(const BackgroundUpdate& update) {
  json::Document doc = json::Document::object();
  doc["state"] = update.state;
  doc["version"] = json::or_null(update.version);
  doc["error"] = json::or_null(update.error);
  return doc;
}

Status emit_bg_update(const App& app, const BackgroundUpdate& update) {
  return emit_event(app, "bg-update", bg_update_to_json(update));
}

void set_bg_state(const App& app, const std::function<void(BackgroundUpdate&)>& change) {
  // Filled before the lock goes, so a later change on another thread cannot alter what this event
  // reports.
  BackgroundUpdate changed;
  {
    auto bg = app.state().bg.lock();
    change(*bg);
    changed = *bg;
  }
  (void)emit_bg_update(app, changed);
}

void report_bg_error(const App& app, const std::string& message) {
  set_bg_state(app, [&message](BackgroundUpdate& bg) {
    bg.state = "error";
    bg.error = message;
  });
}

}  // namespace zv
