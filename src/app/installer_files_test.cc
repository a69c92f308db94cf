// The installer's data files the configuration names, as the tree holds them:
// each is what its name says, the icons are what tools/make_icons.cc makes from
// the one source picture, and the licence is text the installer shows as written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "base/unicode.h"
#include "platform/child_run.h"
#include "platform/facility.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

const fs::path kSourceTree = ZV_SOURCE_DIR;

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}
unsigned little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
};

// The header of a PNG: the signature, then IHDR as the first chunk.
std::optional<PngHeader> png_header(std::string_view bytes) {
  if (bytes.size() < 33 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" || big_endian32(bytes, 8) != 13 ||
      bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return PngHeader{big_endian32(bytes, 16), big_endian32(bytes, 20), static_cast<std::uint8_t>(bytes[24]),
                   static_cast<std::uint8_t>(bytes[25])};
}

// A square 8-bit RGBA PNG of `size` pixels, as every icon image is.
void expect_rgba_png(std::string_view bytes, std::uint32_t size, const std::string& what) {
  const auto header = png_header(bytes);
  ASSERT_TRUE(header) << what << ": not a PNG";
  EXPECT_EQ(header->width, size) << what;
  EXPECT_EQ(header->height, size) << what;
  EXPECT_EQ(header->bit_depth, 8) << what;
  EXPECT_EQ(header->colour_type, 6) << what << ": not RGBA";
}

// ICONDIR (reserved 0, type 1, count), 16-byte entries, each a 32-bit PNG image.
void expect_ico(std::string_view bytes) {
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(little_endian(bytes, 0, 2), 0u);
  EXPECT_EQ(little_endian(bytes, 2, 2), 1u) << "not an icon";
  const unsigned count = little_endian(bytes, 4, 2);
  ASSERT_GE(bytes.size(), 6 + 16 * count);
  std::vector<std::uint32_t> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const unsigned width = static_cast<std::uint8_t>(bytes[entry]), height = static_cast<std::uint8_t>(bytes[entry + 1]);
    const std::uint32_t size = width == 0 ? 256 : width;  // 0 stands for 256
    EXPECT_EQ(width, height);
    EXPECT_EQ(little_endian(bytes, entry + 4, 2), 1u) << "planes";
    EXPECT_EQ(little_endian(bytes, entry + 6, 2), 32u) << "bits per pixel";
    const unsigned length = little_endian(bytes, entry + 8, 4), offset = little_endian(bytes, entry + 12, 4);
    ASSERT_LE(std::size_t{offset} + length, bytes.size());
    expect_rgba_png(bytes.substr(offset, length), size, "ICO image " + std::to_string(size));
    sizes.push_back(size);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

// "icns" and the file's length, then entries of type, length (both
// big-endian, the length counting the entry's 8 header bytes) and data.
void expect_icns(std::string_view bytes) {
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  EXPECT_EQ(big_endian32(bytes, 4), bytes.size());
  const std::map<std::string, std::uint32_t> pixels_of_type = {
      {"icp4", 16}, {"ic11", 32}, {"icp5", 32}, {"ic12", 64}, {"icp6", 64}, {"ic07", 128}, {"ic13", 256}, {"ic08", 256}};
  std::map<std::string, std::uint32_t> found;
  for (std::size_t at = 8; at < bytes.size();) {
    ASSERT_LE(at + 8, bytes.size());
    const std::string type(bytes.substr(at, 4));
    const std::uint32_t length = big_endian32(bytes, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, bytes.size());
    ASSERT_TRUE(pixels_of_type.contains(type)) << "unexpected entry " << type;
    expect_rgba_png(bytes.substr(at + 8, length - 8), pixels_of_type.at(type), "ICNS " + type);
    found[type] = pixels_of_type.at(type);
    at += length;
  }
  EXPECT_EQ(found, pixels_of_type);
}

// The pixels a PNG's name gives: "32x32.png" 32, "128x128@2x.png" 256.
std::uint32_t pixels_named(const std::string& name) {
  const std::uint32_t size = static_cast<std::uint32_t>(std::stoul(name));
  return name.find("@2x") == std::string::npos ? size : 2 * size;
}

using InstallerFiles = TempHome;

TEST_F(InstallerFiles, EachIconIsWhatItsNameSays) {
  const auto icons = app_context().bundle.icons;
  ASSERT_EQ(icons.size(), 5u);
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon);
    const fs::path path = kSourceTree / icon;
    ASSERT_TRUE(fs::is_regular_file(path));
    const std::string bytes = slurp(path);
    const std::string name = path.filename().string(), extension = path.extension().string();
    if (extension == ".png") {
      expect_rgba_png(bytes, pixels_named(name), name);
    } else if (extension == ".ico") {
      expect_ico(bytes);
    } else {
      ASSERT_EQ(extension, ".icns");
      expect_icns(bytes);
    }
  }
}

TEST_F(InstallerFiles, IconsAreThoseMadeFromTheSourcePicture) {
  const fs::path made = root() / "made";
  fs::create_directories(made);
  platform::ChildRunRequest request;
  request.program = ZV_MAKE_ICONS;
  request.args = {(kSourceTree / "icons/128x128.png").string(), made.string()};
  request.time_limit = std::chrono::seconds(60);
  const auto run = platform::system_facility<platform::ChildRunner>().run(request);
  ASSERT_EQ(run.ended, platform::ChildRunResult::Ended::exited) << run.error.message();
  ASSERT_EQ(run.exit_code, 0);
  for (const char* name : {"32x32.png", "128x128@2x.png", "icon.ico", "icon.icns"}) {
    EXPECT_TRUE(slurp(made / name) == slurp(kSourceTree / "icons" / name))
        << "icons/" << name << " is not what zornivel_make_icons makes from icons/128x128.png; make them again with "
        << "zornivel_make_icons icons/128x128.png icons";
  }
}

TEST_F(InstallerFiles, LicenceIsUkrainianUtf8TextTheInstallerReadsAsSuch) {
  const std::string name = app_context().bundle.license_file;
  ASSERT_EQ(name, "installer/license.txt");
  const std::string bytes = slurp(kSourceTree / name);
  // The installer reads a text file with a byte-order mark as UTF-8, any
  // other in the system's code page; its text box breaks lines at CRLF.
  ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(utf8_lossy(bytes), bytes) << "not UTF-8";
  std::size_t lines = 0;
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1), ++lines) {
    ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line ends without CR at byte " << at;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_NE(bytes.find(kProductName), std::string::npos);
  EXPECT_NE(bytes.find("Ліцензійна угода"), std::string::npos);
}

}  // namespace
}  // namespace zv
