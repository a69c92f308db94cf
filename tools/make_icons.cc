// Makes the installer's icon files from the one source picture, the program's
// PNG icon (icons/128x128.png), into a folder:
//   32x32.png, 128x128@2x.png (256 pixels)  the picture resized
//   icon.ico   six 32-bit RGBA images of 16, 24, 32, 48, 64 and 256 pixels, each stored as PNG
//   icon.icns  the Apple icon family: PNG images of 16 to 256 pixels, plain and @2x
// The icons are kept in the tree; a test checks they are what this makes.
// Usage: make_icons <icon.png> <out folder>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // alpha-premultiplied, so edges keep no dark fringe
};

bool read_png(const char* path, Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const float alpha = bytes[i + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = bytes[i + c] / 255.0f * alpha;
    out.rgba[i + 3] = alpha;
  }
  return true;
}

// The weights of the source pixels that make destination pixel `d` along one
// axis: the area each covers when shrinking, a linear blend when growing.
std::vector<std::pair<int, float>> weights(int d, int source, int target) {
  std::vector<std::pair<int, float>> out;
  const double scale = static_cast<double>(source) / target;
  if (scale >= 1) {
    const double from = d * scale, to = from + scale;
    for (int s = static_cast<int>(from); s < std::min<double>(std::ceil(to), source); ++s) {
      const double covered = std::min<double>(s + 1, to) - std::max<double>(s, from);
      if (covered > 0) out.emplace_back(s, static_cast<float>(covered / scale));
    }
  } else {
    const double centre = std::clamp((d + 0.5) * scale - 0.5, 0.0, source - 1.0);
    const int low = static_cast<int>(centre);
    const int high = std::min(low + 1, source - 1);
    const float t = static_cast<float>(centre - low);
    out.emplace_back(low, 1 - t);
    if (high != low) out.emplace_back(high, t);
  }
  return out;
}

std::vector<std::uint8_t> resized_rgba(const Image& in, int size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    const auto rows = weights(y, in.height, size);
    for (int x = 0; x < size; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const auto& [sx, wx] : weights(x, in.width, size)) {
        for (const auto& [sy, wy] : rows) {
          const float* p = &in.rgba[(static_cast<std::size_t>(sy) * in.width + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * wx * wy;
        }
      }
      std::uint8_t* q = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      const float alpha = std::clamp(sum[3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        q[c] = static_cast<std::uint8_t>(std::lround(alpha > 0 ? std::clamp(sum[c] / alpha, 0.0f, 1.0f) * 255 : 0));
      }
      q[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return out;
}

bool encode_png(const std::vector<std::uint8_t>& rgba, int size, std::vector<std::uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  if (!png_image_write_to_memory(&image, nullptr, &length, 0, rgba.data(), 0, nullptr)) return false;
  out.resize(length);
  return png_image_write_to_memory(&image, out.data(), &length, 0, rgba.data(), 0, nullptr) != 0;
}

void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8 & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}
void put32_big_endian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
}

using Png = std::vector<std::uint8_t>;

// ICONDIR, one ICONDIRENTRY per image, then the images.
std::string ico_file(const std::map<int, Png>& images, const std::vector<int>& sizes) {
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, static_cast<unsigned>(sizes.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (int size : sizes) {
    ico += static_cast<char>(size == 256 ? 0 : size);  // 0 stands for 256
    ico += static_cast<char>(size == 256 ? 0 : size);
    ico += '\0';  // no palette
    ico += '\0';
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(images.at(size).size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(images.at(size).size());
  }
  for (int size : sizes) ico.append(images.at(size).begin(), images.at(size).end());
  return ico;
}

// The Apple icon family's PNG entries: the type and the pixels it holds.
struct IcnsEntry {
  const char* type;
  int size;
};
constexpr IcnsEntry kIcnsEntries[] = {
    {"icp4", 16}, {"ic11", 32}, {"icp5", 32}, {"ic12", 64}, {"icp6", 64}, {"ic07", 128}, {"ic13", 256}, {"ic08", 256},
};

// "icns", the file's length, then each entry's type, length and data (big-endian).
std::string icns_file(const std::map<int, Png>& images) {
  std::string body;
  for (const auto& entry : kIcnsEntries) {
    const Png& png = images.at(entry.size);
    body.append(entry.type, 4);
    put32_big_endian(body, static_cast<std::uint32_t>(8 + png.size()));
    body.append(png.begin(), png.end());
  }
  std::string icns = "icns";
  put32_big_endian(icns, static_cast<std::uint32_t>(8 + body.size()));
  return icns + body;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icons <icon.png> <out folder>\n");
    return 2;
  }
  Image source;
  if (!read_png(argv[1], source)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::map<int, Png> images;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    if (!encode_png(resized_rgba(source, size), size, images[size])) {
      std::fprintf(stderr, "cannot encode the %d-pixel image\n", size);
      return 1;
    }
  }
  const std::filesystem::path folder = argv[2];
  const auto text = [](const Png& png) { return std::string(png.begin(), png.end()); };
  const std::pair<const char*, std::string> files[] = {
      {"32x32.png", text(images[32])},
      {"128x128@2x.png", text(images[256])},
      {"icon.ico", ico_file(images, {16, 24, 32, 48, 64, 256})},
      {"icon.icns", icns_file(images)},
  };
  for (const auto& [name, bytes] : files) {
    if (!write_file(folder / name, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
