/*
 * Holds what the application shares while it runs, namely its state, its threads and its lifetime,
 * and passes events and window calls on to the host. Work enters the lifetime through a Visit, and
 * the destructor of App waits until the last one has left. The state is handed over once, before
 * its first use; breaking either rule aborts.
 */
#include "shell/app.h"

#include <cstdlib>

#include "base/log.h"
#include "base/unicode.h"

namespace zv {

AppLifetime::Visit::~Visit() {
  if (!life_) return;
  std::lock_guard lock(life_->mutex_);
  // Notified under the lock: end() cannot return before the mutex is free, so the lifetime still
  // exists during the call.
  if (--life_->inside_ == 0) life_->left_.notify_all();
}

std::optional<AppLifetime::Visit> AppLifetime::enter() {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;
  ++inside_;
  return Visit(*this);
}

void AppLifetime::end() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  // With ended_ set, inside_ can only fall. Waiting releases the mutex so that visits can leave; a
  // thread that calls end() inside its own visit would wait forever.
  left_.wait(lock, [this] { return inside_ == 0; });
}

App::App(Host& host, TaskRuntime& runtime, const CommandRegistry& commands)
    : host_(host), runtime_(runtime), commands_(commands) {}

App::~App() { lifetime_->end(); }

void App::manage(std::unique_ptr<AppState> state) {
  if (state_) {
    log_line("the application state is handed over twice");
    std::abort();
  }
  state_ = std::move(state);
}

void App::keep_thread(StoppableThread thread) const {
  std::lock_guard lock(threads_mutex_);
  threads_.push_back(std::move(thread));
}

AppState& App::state() const {
  if (!state_) {
    log_line("the application state is used before the start-up handed it over");
    std::abort();
  }
  return *state_;
}

bool is_valid_event_name(std::string_view name) { return is_alphanumeric_or(name, "-/:_"); }

Status emit_event(const App& app, std::string_view event, const json::Document& payload) {
  if (!is_valid_event_name(event)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return app.host().emit(event, json::compact(payload));
}

Status emit_text_event(const App& app, std::string_view event, std::string_view text) {
  return emit_event(app, event, json::Document(std::string(text)));
}

std::optional<MainWindow> main_window(const App& app) {
  if (!app.host().has_main_window()) return std::nullopt;
  return MainWindow(app.host());
}

void show_main_window(const App& app) {
  std::optional<MainWindow> window = main_window(app);
  if (!window) return;
  window->unminimise();
  window->show();
  window->focus();
}

}  // namespace zv
