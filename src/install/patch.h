// The voice-bank patch: turns a copy of one of the game's voice banks
// (`.w3speech`, magic "CPSW") into the voice-over's version of it by replacing
// the speech and animation blocks of chosen lines. Every other byte stays.
//
// Patch file (little-endian): "ZNPATCH1", a 32-bit header length N (at most
// 16 MiB), N bytes of JSON {"entries": [{"id": "0x0000002A", "wave":
// [offset, length], "anim": [offset, length]}, ...]}, then the data region
// the ranges count from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "install/progress.h"

namespace zv {

inline constexpr std::string_view kPatchMagic = "ZNPATCH1";
inline constexpr std::uint32_t kPatchHeaderLimit = 16 * 1024 * 1024;
// The game's mask of line ids in a bank's index.
inline constexpr std::uint32_t kLineIdMask = 0x73946816;
inline constexpr std::size_t kBankIndexEntryBytes = 40;

// [offset, length] of a block in the patch's data region.
struct PatchRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const PatchRange&) const = default;
};

struct PatchEntry {
  std::string id;  // "0x" and eight upper-case hexadecimal digits
  std::optional<PatchRange> wave;
  std::optional<PatchRange> anim;
  bool operator==(const PatchEntry&) const = default;
};

// The patch header; a fault is the JSON reader's text with line and column.
Result<std::vector<PatchEntry>> read_patch_header(std::string_view json);

struct BankHeader {
  std::uint64_t count = 0;         // index records
  std::uint64_t index_offset = 0;  // first byte of the index
  bool operator==(const BankHeader&) const = default;
};

// Decodes the variable-length record count at byte 10 of a bank's first 64 bytes.
Result<BankHeader> parse_bank_header(std::span<const unsigned char, 64> head);

// The line id (unmasked) to its index record; the later record wins a tie.
using LineMap = std::unordered_map<std::uint32_t, std::size_t>;
LineMap build_line_map(std::span<const unsigned char> index, std::uint64_t count);
// The record of an id written exactly as a bank's ids are written, or nothing.
std::optional<std::size_t> find_line(const LineMap& lines, std::string_view id);
// "0x" and the id as eight upper-case hexadecimal digits.
std::string line_id_text(std::uint32_t id);

// The length of a block, checked to lie within a patch of `patch_size` bytes
// whose data region starts at `data_start`, and to fit a bank.
Result<std::uint32_t> check_patch_range(std::uint64_t data_start, std::uint64_t patch_size, PatchRange range);

// Applies the patch to the bank in place: the bank must exist and is neither
// created nor truncated. A block that fits is written over the old one, a
// longer one is appended; the index is written last. With a tracker, written
// bytes count on its bar. Below `root` (the bank's own folder when empty) no
// link is followed to the bank.
Status apply_bank_patch(const std::filesystem::path& patch_path, const std::filesystem::path& bank_path,
                        ProgressTracker* progress, const std::filesystem::path& root = {});

}  // namespace zv
