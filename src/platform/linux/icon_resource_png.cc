// The icon resource on Linux: the PNG image the build embeds in the program.
#include <png.h>

#include "base/asset_table.h"
#include "platform/icon_resource.h"

namespace zv::platform {
namespace {

struct DecodedIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

std::optional<DecodedIcon> decode_icon() {
  std::string_view png = embedded_icon_png();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: four
  // bytes a pixel, so 32 by 32 needs 4096.
  image.format = PNG_FORMAT_BGRA;
  DecodedIcon icon{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  icon.bgra.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, top row first.
  if (!png_image_finish_read(&image, nullptr, icon.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

}  // namespace

IconSize system_icon_size() {
  std::optional<DecodedIcon> icon = decode_icon();
  return icon ? IconSize{icon->width, icon->height} : IconSize{};
}

// Nothing is scaled: a size other than the image's own gives nullopt, so callers take the size
// from system_icon_size. Both functions decode the image anew on each call.
std::optional<IconBitmaps> load_icon_resource(int width, int height) {
  std::optional<DecodedIcon> icon = decode_icon();
  if (!icon || icon->width != width || icon->height != height) return std::nullopt;
  return IconBitmaps{width, height, std::move(icon->bgra), std::nullopt};
}

}  // namespace zv::platform
