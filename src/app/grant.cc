/*
 * Decides where a call of the page goes, using two constant tables: the operations granted to the
 * page and the modules the shell has. route_call passes names without the plugin prefix on as
 * commands, then looks up the module, then the full name in the grant. page_grant hands out one
 * shared Grant that views the first table, so nothing is copied or changed while running.
 */
#include "app/grant.h"

#include <algorithm>
#include <array>

namespace zv {
namespace {

// Entries are compared as whole strings, so each must be spelled exactly as the page sends it,
// prefix and bar included. Its module must also be in kShellModules, or route_call answers "not
// found" before it looks here. The size is written out: a surplus entry does not compile, while a
// missing one leaves an empty view at the end, so change the number together with the list.
constexpr std::array<std::string_view, 101> kPageOperations{
    // app
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    // dialog
    "plugin:dialog|open",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join",
    "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title"};

// Every module the shell has, granted to the page or not: the back end uses
// the opener, notifications and the start-with-session entry itself.
constexpr std::array<std::string_view, 15> kShellModules{"app",       "autostart",    "dialog",  "event",   "image",
                                                         "menu",      "notification", "opener",  "path",    "process",
                                                         "resources", "tray",         "updater", "webview", "window"};

// The colon belongs to the prefix, so what follows it starts with the module name.
constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// An exact, case-sensitive match with no wildcards: granting one operation of a module says
// nothing about its others. The search is linear over the granted list.
bool Grant::allows(std::string_view operation) const {
  return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

// The Grant holds a span, not the names themselves. The table it views is a constant that lives as
// long as the program, so the reference and the views in it stay valid.
const Grant& page_grant() {
  static const Grant grant{kPageOperations};
  return grant;
}

Result<CallRoute> route_call(const Grant& grant, std::string_view name) {
  // The whole name becomes the operation and the module stays empty. The grant is not consulted,
  // so a name nobody knows also gets through here and is left to the dispatcher.
  if (!name.starts_with(kPluginPrefix)) return CallRoute{CallRoute::Kind::Command, "", std::string(name)};
  std::string_view rest = name.substr(kPluginPrefix.size());
  std::size_t bar = rest.find('|');
  // Without a bar, find gives npos and this takes all of rest: "plugin:window" yields the module
  // "window", which is known, and is then refused below for lack of an operation.
  std::string_view module = rest.substr(0, bar);
  if (std::find(kShellModules.begin(), kShellModules.end(), module) == kShellModules.end()) {
    return fail("plugin " + std::string(module) + " not found");
  }
  // The test for a missing bar also protects the return below: npos + 1 wraps to 0, and the module
  // name would be taken for the operation. The grant is asked with the full name, not the part
  // after the bar.
  if (bar == std::string_view::npos || !grant.allows(name)) {
    return fail("Command " + std::string(name) + " not allowed by ACL");
  }
  // Both parts are copied into strings, so the route does not depend on the caller's name staying
  // alive. For "plugin:window|minimize" they are "window" and "minimize".
  return CallRoute{CallRoute::Kind::Shell, std::string(module), std::string(rest.substr(bar + 1))};
}

}  // namespace zv
