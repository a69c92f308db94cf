/*
 * Converts between a ShellLink and the bytes of a Windows shortcut file. Writing turns the texts
 * into UTF-16, refuses those too long, then emits the fixed header, a LinkInfo block with the
 * target, the non-empty strings and a closing zero. Reading walks the same order with a
 * bounds-checked cursor, and the header flags decide which blocks it expects; a block cut short
 * makes the whole read return nothing. Flags and blocks must therefore agree, as the strings carry
 * no mark of their own.
 */
#include "game/shell_link.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/unicode.h"

namespace zv {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClsid{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr std::uint32_t kHasTargetIdList = 1u << 0;
constexpr std::uint32_t kHasLinkInfo = 1u << 1;
constexpr std::uint32_t kHasName = 1u << 2;
constexpr std::uint32_t kHasRelativePath = 1u << 3;
constexpr std::uint32_t kHasWorkingDir = 1u << 4;
constexpr std::uint32_t kHasArguments = 1u << 5;
constexpr std::uint32_t kHasIconLocation = 1u << 6;
constexpr std::uint32_t kIsUnicode = 1u << 7;

constexpr std::uint32_t kFileAttributeArchive = 0x20;
constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 1;
constexpr std::uint32_t kLinkInfoHeaderWithUnicode = 0x24;
constexpr std::uint32_t kDriveFixed = 3;

// Collects the output with the low byte first whatever the machine's own order: u16(0x1234)
// appends 34 then 12.
class Writer {
 public:
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void bytes(std::string_view b) { out_.append(b); }
  void units(std::u16string_view text) {
    for (char16_t unit : text) u16(unit);
  }
  std::size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string ansi_text(std::u16string_view text) {
  std::string out;
  // One byte per UTF-16 unit keeps the length equal to the target's; a character outside ASCII
  // becomes '?', or two of them for a surrogate pair. The exact path travels in the Unicode copy.
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// The target as a local path on a fixed volume without a label.
std::string link_info(std::u16string_view target) {
  std::string volume;
  {
    Writer v;
    // Four 32-bit fields and the one-byte label make 17 bytes, 0x11.
    v.u32(0x11);  // VolumeIDSize
    v.u32(kDriveFixed);
    v.u32(0);     // DriveSerialNumber
    v.u32(0x10);  // VolumeLabelOffset: the empty label right after
    v.bytes(std::string_view("\0", 1));
    volume = v.take();
  }
  std::string ansi_path = ansi_text(target);
  ansi_path.push_back('\0');
  const std::string empty_ansi(1, '\0');

  // Offsets count from the start of the block and must follow the order of the writes below. For
  // the 8-unit target C:\g.exe: volume at 36, path at 36 + 17 = 53, suffix at 53 + 9 = 62, Unicode
  // path at 63, Unicode suffix at 63 + 18 = 81, total 83.
  const std::uint32_t volume_offset = kLinkInfoHeaderWithUnicode;
  const std::uint32_t base_offset = volume_offset + static_cast<std::uint32_t>(volume.size());
  const std::uint32_t suffix_offset = base_offset + static_cast<std::uint32_t>(ansi_path.size());
  const std::uint32_t base_unicode_offset = suffix_offset + 1;
  const std::uint32_t suffix_unicode_offset =
      base_unicode_offset + static_cast<std::uint32_t>(2 * (target.size() + 1));
  const std::uint32_t total = suffix_unicode_offset + 2;

  Writer w;
  // Nine 32-bit fields make up the 36 bytes (0x24) at which the volume part begins.
  w.u32(total);
  w.u32(kLinkInfoHeaderWithUnicode);
  w.u32(kVolumeIdAndLocalBasePath);
  w.u32(volume_offset);
  w.u32(base_offset);
  w.u32(0);  // CommonNetworkRelativeLinkOffset
  w.u32(suffix_offset);
  w.u32(base_unicode_offset);
  w.u32(suffix_unicode_offset);
  w.bytes(volume);
  w.bytes(ansi_path);
  w.bytes(empty_ansi);
  w.units(target);
  // The first zero ends the Unicode path, the second is the empty Unicode suffix.
  w.u16(0);
  w.u16(0);
  return w.take();
}

// A cursor over borrowed bytes, which must outlive it. u16, u32 and skip check the bounds and
// leave the position alone on failure; take does not check, so has must come first.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // The position stays within the bytes, so the subtraction cannot wrap, while adding a huge count
  // to the position could.
  bool has(std::size_t count) const { return count <= bytes_.size() - pos_; }
  std::optional<std::uint32_t> u16() {
    if (!has(2)) return std::nullopt;
    const std::uint32_t v = byte(pos_) | byte(pos_ + 1) << 8;
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() {
    if (!has(4)) return std::nullopt;
    const std::uint32_t v = byte(pos_) | byte(pos_ + 1) << 8 | byte(pos_ + 2) << 16 | byte(pos_ + 3) << 24;
    pos_ += 4;
    return v;
  }
  bool skip(std::size_t count) {
    if (!has(count)) return false;
    pos_ += count;
    return true;
  }
  std::string_view take(std::size_t count) {
    std::string_view out = bytes_.substr(pos_, count);
    pos_ += count;
    return out;
  }
  std::size_t pos() const { return pos_; }

 private:
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended, and the 32-bit
  // unsigned result makes the shift by 24 well defined.
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

std::string decode_units(std::string_view bytes) {
  std::u16string units;
  // Takes whole pairs only; an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return utf8_from_utf16(units);
}

// A NUL-ended text at `offset` of the block: single bytes, or UTF-16LE units.
std::optional<std::string> block_text(std::string_view block, std::uint32_t offset, bool wide) {
  // Offsets come from the file, so one outside the block is refused, as is a text that has no end
  // within it.
  if (offset >= block.size()) return std::nullopt;
  std::string_view rest = block.substr(offset);
  if (!wide) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return utf8_lossy(rest.substr(0, end));
  }
  // Steps by whole units: in 41 00 00 00 the end is at byte 2, whereas a plain search for two zero
  // bytes would stop at byte 1 and split the letter.
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
    if (rest[i] == '\0' && rest[i + 1] == '\0') return decode_units(rest.substr(0, i));
  }
  return std::nullopt;
}

// The local path of a LinkInfo block; empty when it names none.
std::optional<std::string> read_link_info_target(std::string_view block) {
  Reader r(block);
  auto size = r.u32(), header = r.u32(), flags = r.u32(), volume = r.u32(), base = r.u32(), network = r.u32(),
       suffix = r.u32();
  // A failed read does not move the cursor, so every later one fails too and testing the last
  // covers all seven. Those seven fields are the 0x1C bytes a header must have at least.
  if (!suffix || *header < 0x1C || *header > block.size()) return std::nullopt;
  (void)size, (void)volume, (void)network;
  if (!(*flags & kVolumeIdAndLocalBasePath)) return std::string();
  std::optional<std::string> base_text, suffix_text;
  // Only a header this long holds the two Unicode offsets; in a shorter one the same bytes already
  // belong to the data.
  if (*header >= kLinkInfoHeaderWithUnicode) {
    auto base_unicode = r.u32(), suffix_unicode = r.u32();
    if (!suffix_unicode) return std::nullopt;
    if (*base_unicode) base_text = block_text(block, *base_unicode, true);
    if (*suffix_unicode) suffix_text = block_text(block, *suffix_unicode, true);
  }
  // The single-byte text steps in when the Unicode offset is absent, zero or leads to no readable
  // text.
  if (!base_text) base_text = block_text(block, *base, false);
  if (!suffix_text) suffix_text = block_text(block, *suffix, false);
  if (!base_text || !suffix_text) return std::nullopt;
  // The path may be split in two; the writer above puts it all in the base and leaves the suffix
  // empty.
  return *base_text + *suffix_text;
}

std::optional<std::string> read_string_data(Reader& r, bool unicode) {
  auto count = r.u16();
  if (!count) return std::nullopt;
  // The count is in characters, so a count of 3 means 6 bytes in a Unicode link and 3 otherwise.
  const std::size_t bytes = unicode ? 2 * std::size_t{*count} : *count;
  if (!r.has(bytes)) return std::nullopt;
  std::string_view raw = r.take(bytes);
  return unicode ? decode_units(raw) : utf8_lossy(raw);
}

}  // namespace

Result<std::string> write_shell_link(const ShellLink& link) {
  const std::u16string target = utf16_from_utf8(link.target);
  const std::u16string working_dir = utf16_from_utf8(link.working_dir);
  const std::u16string arguments = utf16_from_utf8(link.arguments);
  const std::u16string icon = utf16_from_utf8(link.icon_location);
  constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();
  // The three strings are stored behind a 16-bit count, which a longer text would overflow. The
  // target has no such count but its own, lower limit. Lengths are in UTF-16 units, not UTF-8
  // bytes.
  if (target.size() > 32767 || working_dir.size() > kMaxText || arguments.size() > kMaxText ||
      icon.size() > kMaxText) {
    return fail("shortcut text too long");
  }

  // No ID list is written, so the target is found through LinkInfo alone. Each optional bit is set
  // under the same condition by which the loop below writes its string.
  std::uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!working_dir.empty()) flags |= kHasWorkingDir;
  if (!arguments.empty()) flags |= kHasArguments;
  if (!icon.empty()) flags |= kHasIconLocation;

  Writer w;
  w.u32(kHeaderSize);
  w.bytes(std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size()));
  w.u32(flags);
  w.u32(kFileAttributeArchive);
  w.u64(0);  // creation, access and write times: unknown
  w.u64(0);
  w.u64(0);
  w.u32(0);  // FileSize
  w.u32(0);  // IconIndex
  w.u32(kShowNormal);
  w.u16(0);  // HotKey
  w.u16(0);  // Reserved1..3
  w.u32(0);
  w.u32(0);
  w.bytes(link_info(target));
  // The order is fixed: a reader tells the strings apart only by flag and position.
  for (const std::u16string* text : {&working_dir, &arguments, &icon}) {
    if (text->empty()) continue;
    // Counts units and is followed by no NUL, unlike the texts inside LinkInfo.
    w.u16(static_cast<std::uint16_t>(text->size()));
    w.units(*text);
  }
  w.u32(0);  // the terminal extra data block
  return w.take();
}

std::optional<ShellLink> read_shell_link(std::string_view bytes) {
  Reader r(bytes);
  // The size of the bytes is tested before take, which does not check. Input too short for the
  // first field compares unequal and is refused as well.
  if (r.u32() != kHeaderSize || !r.has(16) ||
      r.take(16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size())) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> flags = r.u32();
  // Size, class id and flags are 4 + 16 + 4 = 24 bytes, so 52 of the 76 header bytes are left to
  // pass over.
  if (!flags || !r.skip(kHeaderSize - 24)) return std::nullopt;

  ShellLink link;
  if (*flags & kHasTargetIdList) {
    auto size = r.u16();
    // The size does not include its own two bytes. The list is stepped over unread, so a link that
    // names its target only there comes back with an empty one.
    if (!size || !r.skip(*size)) return std::nullopt;
  }
  if (*flags & kHasLinkInfo) {
    const std::size_t start = r.pos();
    auto size = r.u32();
    // This size includes its own four bytes, so a smaller one would wrap the subtraction. Skipping
    // first proves that the block lies inside the input and sets the cursor behind it, whatever
    // its inner offsets say.
    if (!size || *size < 4 || !r.skip(*size - 4)) return std::nullopt;
    std::optional<std::string> target = read_link_info_target(bytes.substr(start, *size));
    if (!target) return std::nullopt;
    link.target = std::move(*target);
  }
  const bool unicode = *flags & kIsUnicode;
  struct Field {
    std::uint32_t flag;
    std::string* into;
  };
  // Read only to move the cursor past them, then dropped; leaving them out would hand their text
  // to the fields that follow.
  std::string name, relative_path;
  for (const Field& field : {Field{kHasName, &name}, Field{kHasRelativePath, &relative_path},
                             Field{kHasWorkingDir, &link.working_dir}, Field{kHasArguments, &link.arguments},
                             Field{kHasIconLocation, &link.icon_location}}) {
    if (!(*flags & field.flag)) continue;
    std::optional<std::string> text = read_string_data(r, unicode);
    if (!text) return std::nullopt;
    *field.into = std::move(*text);
  }
  // Whatever follows the strings, such as extra data blocks, is not looked at.
  return link;
}

}  // namespace zv
