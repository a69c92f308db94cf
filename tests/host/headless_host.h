// The shell without a display, for tests: the same core, a main loop on the
// thread that calls run(), and a record of every window, tray, start-up entry,
// opener and notification call. Tests and the bridge (bridge.h) play the page
// and the player through invoke(), the tray and close_window().
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/asio.h"
#include "shell/host.h"

namespace zv::testing {

class HeadlessHost final : public Host {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };
  using EventListener = std::function<void(const Event& event)>;

  HeadlessHost();
  ~HeadlessHost() override;

  int run(ShellHooks hooks) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> job) override;
  Status emit(std::string_view event, std::string payload_json) override;
  bool has_main_window() override { return true; }
  void show_window() override;
  void hide_window() override;
  void minimise_window() override;
  void unminimise_window() override;
  void focus_window() override;
  Status create_tray(TraySpec tray) override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  Result<bool> autostart_enabled() override;
  Status open_address(std::string_view address) override;
  Status notify(std::string_view title, std::string_view body) override;

  // The page's side: hands the call to the core on the main thread.
  void invoke(Call call);
  // The player's side, each carried to the main thread.
  void choose_tray_item(const std::string& id);
  void tray_event(const TrayEvent& event);
  void close_window();

  // Every shell call in order, one line each: "show_window",
  // "open_address https://…", "tray main Веларин open,play,quit", …
  std::vector<std::string> operations() const;
  std::vector<Event> events() const;
  bool window_visible() const;
  bool autostart_entry() const;
  // Makes open_address fail with the text (nothing: succeed again).
  void refuse_addresses(std::optional<std::string> error);
  // Waits until run() has started its loop (setup done).
  bool wait_until_running(std::chrono::milliseconds limit);
  // Whether run() has returned: calls handed over from then on are never answered.
  bool ended() const;

  // Receives every later event, on the thread that sends it.
  int subscribe(EventListener listener);
  void unsubscribe(int id);

 private:
  void record(std::string line);

  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  ShellHooks hooks_;
  std::optional<TraySpec> tray_;
  int exit_code_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable running_changed_;
  bool running_ = false;
  bool ended_ = false;
  bool visible_ = false;
  bool autostart_ = false;
  std::optional<std::string> address_error_;
  std::vector<std::string> operations_;
  std::vector<Event> events_;
  std::map<int, EventListener> listeners_;
  int next_listener_ = 0;
};

}  // namespace zv::testing
