/*
 * Checks the icon conversion, the fallback for icon sizes, and the values of the built launcher
 * configuration, including its update address. The icon tests feed tiny bitmaps to icon_to_rgba
 * and compare whole pixel arrays. The configuration tests build a full AppConfig and read its
 * fields; the last one sets an environment variable first, since the address is expected to follow
 * it.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zv {
namespace {

// Two pixels wide and one high, so a full colour buffer or mask holds 2 * 1 * 4 = 8 bytes; the
// short cases below pass four.
IconBitmaps icon(std::vector<std::uint8_t> colour, std::optional<std::vector<std::uint8_t>> mask = std::nullopt) {
  return IconBitmaps{2, 1, std::move(colour), std::move(mask)};
}

TEST(AppIcon, ConvertsBitmapsToRgba) {
  struct Case {
    std::string what;
    IconBitmaps in;
    std::optional<std::vector<std::uint8_t>> rgba;
  };
  // Colour bytes come in as blue, green, red, alpha: 1, 2, 3, 4 becomes 3, 2, 1, 4. When every
  // alpha is 0, the mask decides by the first byte of each four: 0 gives alpha 255 and 1 gives
  // alpha 0, while the 9s have no effect.
  const std::vector<Case> cases = {
      {"own alpha kept, blue and red swapped", icon({1, 2, 3, 4, 5, 6, 7, 0}), {{3, 2, 1, 4, 7, 6, 5, 0}}},
      {"no alpha anywhere: transparency from the mask",
       icon({1, 2, 3, 0, 5, 6, 7, 0}, {{0, 9, 9, 9, 1, 0, 0, 0}}),
       {{3, 2, 1, 255, 7, 6, 5, 0}}},
      {"no alpha and no mask", icon({1, 2, 3, 0, 5, 6, 7, 0}), std::nullopt},
      {"monochrome (no colour bitmap)", icon({}), std::nullopt},
      {"fewer rows than asked", icon({1, 2, 3, 4}), std::nullopt},
      {"mask shorter than the icon", icon({1, 2, 3, 0, 5, 6, 7, 0}, {{0, 0, 0, 0}}), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<RgbaImage> out = icon_to_rgba(c.in);
    ASSERT_EQ(out.has_value(), c.rgba.has_value()) << c.what;
    if (out) {
      EXPECT_EQ(out->pixels, *c.rgba) << c.what;
      EXPECT_EQ(out->width, 2);
      EXPECT_EQ(out->height, 1);
    }
  }
}

TEST(AppIcon, ReportedSizesBelowOneBecome32) {
  EXPECT_EQ(icon_dimension(0), 32);
  EXPECT_EQ(icon_dimension(-4), 32);
  EXPECT_EQ(icon_dimension(1), 1);
  EXPECT_EQ(icon_dimension(48), 48);
}

TEST(AppConfig, DescribesTheLauncherAndItsHiddenFramelessWindow) {
  Result<AppConfig> built = app_context_on_large_stack();
  ASSERT_TRUE(built) << built.error();
  const AppConfig& c = *built;
  EXPECT_EQ(c.product_name, "Веларин");
  EXPECT_EQ(c.main_binary_name, "ZornivelLauncher");
  EXPECT_EQ(c.version, "0.3.2");
  EXPECT_EQ(c.identifier, "brevok.launcher");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.size, (Size{1100, 760}));
  EXPECT_EQ(c.window.min_size, (Size{1040, 740}));
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.center);
  EXPECT_EQ(c.window.background, (Rgb{0x0f, 0x0d, 0x0b, 255}));
  EXPECT_EQ(c.csp, kContentPolicy);
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://zornivel.org.ua/launcher/beta/latest.json"});
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.package.technical_name, "zornivel-launcher");
  // Equal addresses, not just equal contents, show that the configuration refers to the embedded
  // page itself and not to a copy.
  EXPECT_EQ(&c.assets->slots.front(), &embedded_page().slots.front());
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->pixels.size(),
            static_cast<std::size_t>(c.default_window_icon->width * c.default_window_icon->height * 4));
}

class UpdateFeedAddress : public testing::TempHome {};

TEST_F(UpdateFeedAddress, TheVariableNamesAnotherFeedUnlessItIsBlank) {
  for (const char* blank : {"", " \t "}) {
    set_env("ZORNIVEL_UPDATE_FEED", blank);
    EXPECT_EQ(update_feed_url(), "https://zornivel.org.ua/launcher/beta/latest.json") << '"' << blank << '"';
  }
  set_env("ZORNIVEL_UPDATE_FEED", "http://127.0.0.1:9/feed.json");
  // The variable has to be set before this call, because the endpoint is fixed in the
  // configuration when it is built.
  Result<AppConfig> built = app_context_on_large_stack();
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->updater.endpoints, std::vector<std::string>{"http://127.0.0.1:9/feed.json"});
}

}  // namespace
}  // namespace zv
