/*
 * Runs a shell's main loop without a display and keeps each shell call as a line of text. Work
 * coming from other threads is posted to main_, so hooks_, tray_ and exit_code_ are touched only
 * on the loop's thread and need no lock. The flags, lists and listeners that tests read from
 * elsewhere sit behind mutex_. A run stores the hooks, calls setup, then loops until exit() stops
 * main_.
 */
#include "host/headless_host.h"

#include "base/log.h"

namespace zv::testing {

// The guard counts as outstanding work, so main_.run() waits on an empty queue instead of
// returning at once.
HeadlessHost::HeadlessHost() : keep_running_(asio::make_work_guard(main_)) {}

HeadlessHost::~HeadlessHost() = default;

int HeadlessHost::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  if (hooks_.setup) {
    // A failed setup returns 1 before the loop starts. running_ stays false, so
    // wait_until_running() uses up its limit and returns false.
    if (Status setup = hooks_.setup(); !setup) {
      log_line("setup failed: " + setup.error());
      std::lock_guard lock(mutex_);
      ended_ = true;
      return 1;
    }
  }
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  running_changed_.notify_all();
  main_.run();
  std::lock_guard lock(mutex_);
  running_ = false;
  ended_ = true;
  return exit_code_;
}

bool HeadlessHost::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void HeadlessHost::exit(int code) {
  // Jobs queued earlier run first. After stop(), run() returns even if later jobs are still
  // queued, and those stay unrun.
  asio::post(main_, [this, code] {
    exit_code_ = code;
    record("exit " + std::to_string(code));
    keep_running_.reset();
    main_.stop();
  });
}

void HeadlessHost::post_to_main(std::function<void()> job) { asio::post(main_, std::move(job)); }

Status HeadlessHost::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  // Listeners run with mutex_ held, so one that calls back into a locking method such as events()
  // would deadlock.
  for (const auto& [id, listener] : listeners_) listener(events_.back());
  return {};
}

void HeadlessHost::show_window() {
  // record() locks mutex_ itself and std::mutex is not recursive, so it must come before the lock,
  // here and in the methods below.
  record("show_window");
  std::lock_guard lock(mutex_);
  visible_ = true;
}

void HeadlessHost::hide_window() {
  record("hide_window");
  std::lock_guard lock(mutex_);
  visible_ = false;
}

void HeadlessHost::minimise_window() { record("minimise_window"); }
void HeadlessHost::unminimise_window() { record("unminimise_window"); }
void HeadlessHost::focus_window() { record("focus_window"); }

Status HeadlessHost::create_tray(TraySpec tray) {
  std::string items;
  // The comma is added only once items holds text: open, play and quit give "open,play,quit".
  for (const TrayItem& item : tray.menu) items += (items.empty() ? "" : ",") + item.id;
  // The line is built first because the next statement moves tray away.
  record("tray " + tray.id + " " + tray.tooltip + " " + items);
  post_to_main([this, tray = std::move(tray)]() mutable { tray_ = std::move(tray); });
  return {};
}

Status HeadlessHost::enable_autostart() {
  record("enable_autostart");
  std::lock_guard lock(mutex_);
  autostart_ = true;
  return {};
}

Status HeadlessHost::disable_autostart() {
  record("disable_autostart");
  std::lock_guard lock(mutex_);
  autostart_ = false;
  return {};
}

Result<bool> HeadlessHost::autostart_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

Status HeadlessHost::open_address(std::string_view address) {
  record("open_address " + std::string(address));
  std::lock_guard lock(mutex_);
  // A refused address has already been recorded, so it still shows up in operations().
  if (address_error_) return fail(*address_error_);
  return {};
}

void HeadlessHost::refuse_addresses(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  address_error_ = std::move(error);
}

Status HeadlessHost::notify(std::string_view title, std::string_view body) {
  record("notify " + std::string(title) + ": " + std::string(body));
  return {};
}

void HeadlessHost::invoke(Call call) {
  asio::post(main_, [this, call = std::move(call)]() mutable {
    if (hooks_.invoke) hooks_.invoke(std::move(call));
  });
}

void HeadlessHost::choose_tray_item(const std::string& id) {
  post_to_main([this, id] {
    if (tray_ && tray_->on_menu) tray_->on_menu(id);
  });
}

void HeadlessHost::tray_event(const TrayEvent& event) {
  post_to_main([this, event] {
    if (tray_ && tray_->on_event) tray_->on_event(event);
  });
}

void HeadlessHost::close_window() {
  post_to_main([this] {
    if (hooks_.close_requested) hooks_.close_requested();
  });
}

std::vector<std::string> HeadlessHost::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<HeadlessHost::Event> HeadlessHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool HeadlessHost::window_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool HeadlessHost::autostart_entry() const {
  std::lock_guard lock(mutex_);
  return autostart_;
}

bool HeadlessHost::wait_until_running(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so a loop that is already running gives true at once.
  return running_changed_.wait_for(lock, limit, [this] { return running_; });
}

int HeadlessHost::subscribe(EventListener listener) {
  std::lock_guard lock(mutex_);
  // Ids count up from 0 and are not reused after unsubscribe().
  listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

void HeadlessHost::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void HeadlessHost::record(std::string line) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(line));
}

}  // namespace zv::testing
