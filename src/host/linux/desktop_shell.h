// The desktop shell on Linux: one GTK 3 window holding a WebKitGTK web view
// that shows the embedded page, the command bridge between the page and the
// back end, the page's granted shell operations, the tray icon, the folder
// picker, notifications and the opener.
//
// The page is served from the scheme `zornivel://localhost` and calls the
// shell through `ipc://localhost` (both custom schemes of the web view, so the
// page's content policy holds unchanged). The bridge script is placed only
// into the page's own documents, and the window never navigates anywhere
// else: web addresses open in the system's browser.
//
// Everything here runs on the main thread unless a member says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/bridge.h"
#include "base/result.h"
#include "shell/http_client.h"

namespace zv::desktop {

inline constexpr std::string_view kPageOrigin = "zornivel://localhost";
inline constexpr std::string_view kCommandChannel = "ipc://localhost";

// Answers one call of the page: success with the JSON text of the value, or
// failure with the JSON text of the error value. Callable from any thread,
// once.
using Reply = std::function<void(bool success, std::string json)>;

struct TrayMenuItem {
  std::string id;
  std::string label;
  // Chosen by the icon's own activation too: the indicator reports no click
  // on its icon, but a middle click activates one item of its menu.
  bool on_activation = false;
};

struct DesktopHandlers {
  // A call of one of the program's commands (not a shell operation).
  std::function<void(const CheckedCall& call, Reply reply)> on_command;
  // The window's close button or the page's close; the window stays.
  std::function<void()> on_close_requested;
};

// Whether the folder of DRM devices holds a render node (a graphics device
// that can draw for the web view). Without one the system draws in software.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

class DesktopShell {
 public:
  // Opens the display; false when there is none.
  static bool display_available();

  // Needs the display. The web view keeps its data below `data_dir`.
  DesktopShell(const AppConfig& config, std::filesystem::path data_dir, std::shared_ptr<const HttpClient> http);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  void set_handlers(DesktopHandlers handlers);

  // Creates the window, hidden, and starts loading the page.
  void create_window();
  // Runs `setup`, then the event loop until quit(); answers the exit code.
  // A failing setup ends the loop at once with code 1 and its report.
  int run(const std::function<Status()>& setup);
  void quit(int code);

  bool has_window() const;
  void show();
  void hide();
  void minimise();
  void unminimise();
  void focus();
  bool is_visible() const;

  // Sends an event to the page's listeners of that name.
  void emit(std::string_view event, std::string_view payload_json);

  Status create_tray(std::string_view id, std::string_view tooltip, const std::vector<TrayMenuItem>& items,
                     std::function<void(const std::string& item_id)> on_menu);

  // Opens the address with the system's handler. Any thread.
  static Status open_address(std::string_view address);
  // Runs `job` on the main loop's thread; callable from any thread.
  static void post_to_main(std::function<void()> job);
  // A desktop notification through the session's notification service. Any thread.
  Status notify(std::string_view title, std::string_view body) const;

  // For tests: runs script in the page and hands over its result as JSON
  // text (or the error), and saves the window's picture as PNG.
  void evaluate(const std::string& script, std::function<void(Result<std::string>)> done);
  void save_snapshot(const std::filesystem::path& png, std::function<void(Status)> done);
  // The page finished loading (the latest document).
  bool page_loaded() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zv::desktop
