#include "host/linux/window_grip.h"

#include <gtest/gtest.h>

namespace zv::desktop {
namespace {

TEST(ResizeEdge, TheBorderResizesItsSideAndTheCornersBothWays) {
  struct Case {
    int x, y;
    std::optional<GdkWindowEdge> edge;
  };
  const int w = 1100, h = 760;
  const Case cases[] = {
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {kResizeCorner - 1, 0, GDK_WINDOW_EDGE_NORTH_WEST},  // along the top, still the corner
      {0, kResizeCorner - 1, GDK_WINDOW_EDGE_NORTH_WEST},  // along the left side
      {kResizeCorner, 0, GDK_WINDOW_EDGE_NORTH},
      {550, kResizeBorder - 1, GDK_WINDOW_EDGE_NORTH},
      {w - 1, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {w - kResizeBorder, 400, GDK_WINDOW_EDGE_EAST},
      {w - 1, h - 1, GDK_WINDOW_EDGE_SOUTH_EAST},
      {550, h - 1, GDK_WINDOW_EDGE_SOUTH},
      {kResizeBorder - 1, h - kResizeCorner, GDK_WINDOW_EDGE_SOUTH_WEST},
      {0, 400, GDK_WINDOW_EDGE_WEST},
      {kResizeBorder, 400, std::nullopt},  // just inside: the page's
      {550, kResizeBorder, std::nullopt},
      {kResizeBorder, kResizeBorder, std::nullopt},  // inside the corner's reach, off the border
      {w - kResizeBorder - 1, h - kResizeBorder - 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace zv::desktop
