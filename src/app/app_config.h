// The built-in application configuration: the one record the desktop shell
// starts with. Built once at start by app_context() and never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asset_table.h"
#include "app/grant.h"
#include "app/identity.h"
#include "base/result.h"
#include "platform/icon_resource.h"

namespace zv {

inline constexpr std::string_view kProductName = ZV_PRODUCT_NAME;
inline constexpr std::string_view kMainBinaryName = "ZornivelLauncher";
inline constexpr std::string_view kLauncherVersion = ZV_VERSION_TEXT;
inline constexpr std::string_view kIdentifier = "brevok.launcher";

// Applied to every HTML file the page is served from.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost";

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgb&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The one window, under the shell's key names; keys not listed keep the
// shell's defaults.
struct MainWindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title{kProductName};
  Size size{1100, 760};
  Size min_size{1040, 740};
  bool center = true;
  bool visible = false;  // created hidden: the setup step shows it
  bool decorations = false;
  Rgb background{0x0f, 0x0d, 0x0b, 255};
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, shadow = true, drag_drop = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, skip_taskbar = false, incognito = false;
  bool zoom_hotkeys = false, use_https_scheme = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file (comment line and key line).
  std::string pubkey;
  std::string install_mode = "passive";
};

struct PackageInfo {
  std::string name{kProductName};
  int major = ZV_VERSION_MAJOR, minor = ZV_VERSION_MINOR, patch = ZV_VERSION_PATCH;
  std::string version{kLauncherVersion};
  std::string authors = "Quarnvale";
  std::string description = "Веларин: лаунчер української озвучки «Відьмака 3»";
  std::string technical_name = "zornivel-launcher";
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string license_file;
};

// An image as red, green, blue, alpha bytes, rows top-down.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

using platform::IconBitmaps;

struct AppConfig {
  std::string product_name{kProductName};
  std::string main_binary_name{kMainBinaryName};
  std::string version{kLauncherVersion};
  std::string identifier{kIdentifier};
  MainWindowConfig window;
  std::string csp{kContentPolicy};
  bool global_page_interface = true;
  std::string dev_url = "http://localhost:1420";
  std::string page_folder = "../dist";
  BundleConfig bundle;
  UpdaterConfig updater;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  const Grant* grant = nullptr;
  const AssetTable* assets = nullptr;
};

// The standard icon size the system reports, a value below 1 becoming 32.
int icon_dimension(int reported);

// The icon's pixels as RGBA. Fails (nothing) on a monochrome icon or a
// bitmap shorter than the icon. A colour bitmap whose alpha is 0 everywhere
// takes its transparency from the mask: opaque where the mask is 0.
std::optional<RgbaImage> icon_to_rgba(const IconBitmaps& icon);

// The address of the self-update feed: ZORNIVEL_UPDATE_FEED when it is set
// and not blank (a test's own feed), else the built-in one.
std::string update_feed_url();

AppConfig app_context();

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. Fails with "unable to create thread with 8MiB stack: <cause>".
Result<AppConfig> app_context_on_large_stack();

}  // namespace zv
