// The shell's side of the window and the tray: the setup step, what closing
// the window does, the tray's menu and clicks, and the quit routine.
// Everything here runs on the main thread.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/app.h"
#include "shell/host.h"

namespace zv {

inline constexpr std::string_view kTrayId = "main";

// Once when the shell runs: the tray icon and its menu, the start-with-session
// entry (on a first start, or while the setting is on), the window unless
// `hidden`, then the background work. A tray that cannot be built fails.
Status setup_app(App& app, bool first_start, bool hidden);

// The close request of the window: hidden while the `tray` setting is on,
// otherwise the launcher quits. The window is never destroyed.
void handle_window_event(App& app);

void handle_tray_menu(App& app, const std::string& item_id);
// A release of the left button shows the window; other events do nothing.
void handle_tray_click(App& app, const TrayEvent& event);
// The tray's "Грати": the page's `play` command; a failure shows the window
// and the page a `toast` with its text.
void tray_play_task(App& app);

// A later start of the program: shows this instance's window, whatever the
// later start's arguments.
void on_second_instance(const App& app);

// Saves the vote queue under its lock, then asks the shell to end with 0.
void quit_app(App& app);

}  // namespace zv
