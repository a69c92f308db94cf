// The icon resource on Windows: group 32512 of the program's own file, at the
// size asked, as the system hands out its colour and mask bitmaps.
#include "platform/win/wide.h"

#include "platform/icon_resource.h"

namespace zv::platform {
namespace {

constexpr int kIconGroup = 32512;

// A bitmap's pixels as 32-bit blue, green, red, alpha, rows top-down.
std::optional<std::vector<std::uint8_t>> read_bitmap(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) != height) {
    return std::nullopt;
  }
  return pixels;
}

}  // namespace

IconSize system_icon_size() { return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}; }

std::optional<IconBitmaps> load_icon_resource(int width, int height) {
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (icon == nullptr) return std::nullopt;
  std::optional<IconBitmaps> result;
  ICONINFO info{};
  if (GetIconInfo(icon, &info)) {
    HDC dc = CreateCompatibleDC(nullptr);
    IconBitmaps bitmaps{width, height, {}, std::nullopt};
    // No colour bitmap: a monochrome icon, left for the caller to refuse.
    std::optional<std::vector<std::uint8_t>> colour =
        info.hbmColor ? read_bitmap(dc, info.hbmColor, width, height) : std::vector<std::uint8_t>{};
    if (colour && dc != nullptr) {
      bitmaps.colour = std::move(*colour);
      if (info.hbmMask) bitmaps.mask = read_bitmap(dc, info.hbmMask, width, height);
      result = std::move(bitmaps);
    }
    if (dc != nullptr) DeleteDC(dc);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return result;
}

}  // namespace zv::platform
