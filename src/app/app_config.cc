/*
 * Assembles the configuration record the shell starts with, and turns the system's icon bitmap
 * into RGBA pixels. app_context_on_large_stack runs app_context on a separate thread and moves the
 * finished record out. app_context fills in what the record's defaults leave open: bundle files,
 * update feed and key, window icon, and pointers to the page grant and embedded assets. An icon
 * that cannot be loaded or converted leaves that field empty and does not fail the build.
 */
#include "app/app_config.h"

#include <algorithm>

#include "platform/thread.h"
#include "shell/env_address.h"
#include "shell/settings.h"

namespace zv {
namespace {

// The minisign public key of the update packages' signer.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzE3RTVCMUUwN0U3OEM1OApSV1JZak9jSEhsdCtjYmF0WnVnU3ZxYU4w"
    "dDA0Q2w2aHVkYmpCWVN5SVNaRFpEd1U5WXpSNGc1SAo=";

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

std::optional<RgbaImage> load_default_window_icon() {
  platform::IconSize reported = platform::system_icon_size();
  int width = icon_dimension(reported.width);
  int height = icon_dimension(reported.height);
  std::optional<IconBitmaps> bitmaps = platform::load_icon_resource(width, height);
  if (!bitmaps) return std::nullopt;
  return icon_to_rgba(*bitmaps);
}

}  // namespace

int icon_dimension(int reported) { return reported < 1 ? 32 : reported; }

std::optional<RgbaImage> icon_to_rgba(const IconBitmaps& icon) {
  if (icon.colour.empty() || icon.width < 1 || icon.height < 1) return std::nullopt;  // monochrome
  // Widening before the multiplication keeps the product out of int arithmetic. A 32 x 32 icon
  // needs 4096 bytes; a longer bitmap is cut to that size.
  std::size_t bytes = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.colour.size() < bytes) return std::nullopt;
  RgbaImage image{icon.width, icon.height, {icon.colour.begin(), icon.colour.begin() + bytes}};
  bool no_alpha = true;
  // Alpha is the fourth byte of each pixel, hence the start at 3; the first non-zero one ends the
  // scan and keeps the bitmap's own alpha.
  for (std::size_t i = 3; i < bytes && no_alpha; i += 4) no_alpha = image.pixels[i] == 0;
  if (no_alpha) {
    if (!icon.mask || icon.mask->size() < bytes) return std::nullopt;
    // The mask also has four bytes per pixel, and the first of them decides.
    for (std::size_t i = 0; i < bytes; i += 4) image.pixels[i + 3] = (*icon.mask)[i] == 0 ? 255 : 0;
  }
  // The bitmap's colour bytes come as blue, green, red; swapping the outer two gives RGBA and
  // leaves alpha alone.
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

std::string update_feed_url() {
  return address_from_env("ZORNIVEL_UPDATE_FEED", std::string(kDefaultSiteUrl) + "/launcher/beta/latest.json");
}

AppConfig app_context() {
  AppConfig config;
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.license_file = "installer/license.txt";
  config.updater.endpoints = {update_feed_url()};
  config.updater.pubkey = std::string(kUpdatePublicKey);
  config.default_window_icon = load_default_window_icon();
  config.grant = &page_grant();
  config.assets = &embedded_page();
  return config;
}

Result<AppConfig> app_context_on_large_stack() {
  std::optional<AppConfig> config;
  Status started = platform::run_on_thread_with_stack(kConfigStackBytes, [&config] { config = app_context(); });
  // When the thread did not start, config is still empty, so this check must come before the
  // dereference.
  if (!started) return fail("unable to create thread with 8MiB stack: " + started.error());
  return std::move(*config);
}

}  // namespace zv
