// The desktop shell as the core sees it: the one window `main` with its page,
// the tray icon, the event loop of the main thread and the system's own
// facilities (start with the session, opening addresses, notifications).
// The desktop host (GTK and WebKit) and the headless test host implement it.
//
// Every member may be called from any thread: the host carries window and tray
// work to its main thread itself. Nothing here blocks for long.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/command.h"

namespace zv {

struct AppConfig;

struct TrayItem {
  std::string id;
  std::string label;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// The tray icon and its menu. The handlers run on the main thread.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent& event)> on_event;
};

// What the core registers with the host before its event loop runs. Each runs
// on the main thread.
struct ShellHooks {
  // The built-in application configuration: the window, the page's files.
  const AppConfig* config = nullptr;
  // Once, when the loop starts; a failure stops the host with its report.
  std::function<Status()> setup;
  // Every call of the page. The host answers nothing itself: the hook does.
  std::function<void(Call call)> invoke;
  // The window's close button; the window stays unless the hook hides it.
  std::function<void()> close_requested;
};

class Host {
 public:
  virtual ~Host() = default;

  // Runs the event loop on the calling thread (the main thread) until exit();
  // answers the exit code. Runs hooks.setup before the first event.
  virtual int run(ShellHooks hooks) = 0;
  // Ends the event loop; run() then answers the code.
  virtual void exit(int code) = 0;
  // Runs the job on the main thread, after the event being handled.
  virtual void post_to_main(std::function<void()> job) = 0;

  // Sends the event to the page; the payload is one JSON text.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The window `main`, created hidden when the loop starts.
  virtual bool has_main_window() = 0;
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void minimise_window() = 0;
  virtual void unminimise_window() = 0;
  virtual void focus_window() = 0;

  virtual Status create_tray(TraySpec tray) = 0;

  // The entry that starts the launcher with the session, with "--hidden".
  virtual Status enable_autostart() = 0;
  virtual Status disable_autostart() = 0;
  virtual Result<bool> autostart_enabled() = 0;

  // Opens an address (http, https, mailto, steam: …) with the system's handler.
  virtual Status open_address(std::string_view address) = 0;
  virtual Status notify(std::string_view title, std::string_view body) = 0;
};

}  // namespace zv
