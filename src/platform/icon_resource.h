// The program's own icon resource, as the system hands its bitmaps out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zv::platform {

// A colour bitmap of 32-bit pixels in blue, green, red, alpha order and, when
// the system has one, the mask bitmap read the same way. Rows top-down.
struct IconBitmaps {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> colour;
  std::optional<std::vector<std::uint8_t>> mask;
};

struct IconSize {
  int width = 0;
  int height = 0;
};

// The system's standard icon size (Linux: the size of the program's icon).
IconSize system_icon_size();

// The application icon at that size, or nothing when it cannot be had.
std::optional<IconBitmaps> load_icon_resource(int width, int height);

}  // namespace zv::platform
