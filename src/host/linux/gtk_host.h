// The core's shell on the Linux desktop: the Host interface over the GTK and
// WebKitGTK shell, the XDG start-with-session entry, the system's opener and
// the session's notification service.
#pragma once

#include <atomic>
#include <memory>

#include "host/linux/desktop_shell.h"
#include "shell/host.h"

namespace zv::desktop {

class GtkHost final : public Host {
 public:
  explicit GtkHost(std::shared_ptr<const HttpClient> http);
  ~GtkHost() override;

  // Creates the window from the configuration the hooks carry, then runs setup
  // and the event loop.
  int run(ShellHooks hooks) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> job) override;
  Status emit(std::string_view event, std::string payload_json) override;
  bool has_main_window() override { return window_ready_; }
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

 private:
  // Runs the window operation on the main thread once the shell exists.
  void on_shell(std::function<void(DesktopShell&)> job);

  std::shared_ptr<const HttpClient> http_;
  std::unique_ptr<DesktopShell> shell_;
  std::atomic<bool> window_ready_{false};
  TraySpec tray_;
};

}  // namespace zv::desktop
