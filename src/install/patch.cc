/*
 * Applies a voice-bank patch to a bank in place. The patch's prefix and JSON header are read and
 * checked before the bank is opened; the bank's header then tells where its index lies, and the
 * index is loaded whole and mapped from line id to record. Blocks are checked one by one and
 * streamed to their old place or to the bank's end, while their new offsets and lengths go into
 * the index in memory. That index is written after the last block, so until then the file keeps
 * its old records.
 */
#include "install/patch.h"

#include <array>
#include <cstring>

#include "base/os_error.h"
#include "json/record.h"
#include "platform/file.h"

namespace zv {
namespace {

// One buffer of this size serves all blocks of a patch, and progress is reported once per filled
// piece.
constexpr std::size_t kCopyBufferBytes = 8 * 1024 * 1024;
// Offsets and lengths in the index are 32-bit words, so a bank may grow to 2^32 - 1 bytes and no
// further.
constexpr std::uint64_t kBankLimit = std::uint64_t{1} << 32;
constexpr std::size_t kPatchPrefixBytes = 12;  // magic and header length

const char kDamagedPatch[] = "Пошкоджений патч";
const char kBankTooLarge[] = "Банк озвучки перевищить 4 ГБ";

// For errors of the system on either file. Short reads of the patch are reported as a damaged
// patch instead.
Failure io_failure(const std::error_code& error) { return fail("Не вдалося застосувати патч: " + os_error_text(error)); }

// Built byte by byte, so neither the host's byte order nor the alignment of `bytes` matters. Each
// byte is widened before its shift, which keeps the top one out of signed arithmetic.
std::uint32_t le32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void put_le32(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Null gives no range, just as a field left out does; anything else must be an array of exactly
// two unsigned numbers.
std::optional<PatchRange> read_range(json::Reader& r) {
  if (r.peek() == json::Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  if (r.peek() != json::Kind::Array) r.fail_type("an array [offset, length]");
  r.begin_array();
  std::uint64_t values[2] = {0, 0};
  std::size_t count = 0;
  while (r.next_element()) {
    // Checked before the store, so a third element never lands past the end of `values`.
    if (count == 2) r.fail("invalid length 3, expected an array [offset, length]");
    values[count++] = r.read_u64();
  }
  if (count != 2) r.fail("invalid length " + std::to_string(count) + ", expected an array [offset, length]");
  return PatchRange{values[0], values[1]};
}

// A header may give an entry as an object or as a plain array. In the array form the fields are
// told apart by place, so their order here is part of the format.
const json::RecordSpec<PatchEntry, 3> kEntrySpec{
    "struct Entry",
    "struct Entry with 3 elements",
    {{
        {"id", true, [](json::Reader& r, PatchEntry& e) { e.id = r.read_string(); }},
        {"wave", false, [](json::Reader& r, PatchEntry& e) { e.wave = read_range(r); }},
        {"anim", false, [](json::Reader& r, PatchEntry& e) { e.anim = read_range(r); }},
    }}};

struct Meta {
  std::vector<PatchEntry> entries;
};

const json::RecordSpec<Meta, 1> kMetaSpec{"struct Meta",
                                          "struct Meta with 1 element",
                                          {{
                                              {"entries", true,
                                               [](json::Reader& r, Meta& m) {
                                                 m.entries = json::read_list<PatchEntry>(r, [](json::Reader& in) {
                                                   return json::read_record<PatchEntry>(in, kEntrySpec);
                                                 });
                                               }},
                                          }}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not how a bank's ids are written
}

// Moves `length` bytes from the patch at `from` to the bank at `to`.
Status copy_patch_range(platform::File& patch, std::uint64_t from, std::uint64_t length, platform::File& bank,
                        std::uint64_t to, std::vector<char>& buffer, ProgressTracker* progress) {
  // Each file is positioned once; the reads and writes below then move both on together. A length
  // of 0 moves nothing.
  if (patch.seek(from)) return fail(kDamagedPatch);
  if (auto ec = bank.seek(to)) return io_failure(ec);
  while (length > 0) {
    // A block of 20 MiB goes in pieces of 8, 8 and 4 MiB. The buffer must not be empty, or the
    // loop would not end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    if (patch.read_exact(buffer.data(), n)) return fail(kDamagedPatch);
    if (auto ec = bank.write_all(buffer.data(), n)) return io_failure(ec);
    length -= n;
    if (progress) {
      progress->add_done(n);
      report_progress(*progress, false);
    }
  }
  return {};
}

}  // namespace

Result<std::vector<PatchEntry>> read_patch_header(std::string_view text) {
  try {
    return json::read_document<std::vector<PatchEntry>>(text, [](json::Reader& r) {
      Meta meta;
      json::read_record(r, kMetaSpec, meta);
      // A member is not moved by a plain return, so without std::move the whole list would be
      // copied.
      return std::move(meta.entries);
    });
  } catch (const json::Error& error) {
    return fail(error.what());
  }
}

// The count is stored low bits first. A byte from 0x80 up gives seven bits and goes on; a first
// byte of 0x40 to 0x7F gives six and goes on. So 45 C2 01 reads as 5 + (0x42 << 6) + (1 << 13) =
// 12421, and the index starts at byte 13.
Result<BankHeader> parse_bank_header(std::span<const unsigned char, 64> head) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (std::size_t at = 10, k = 0; at < head.size(); ++at, ++k) {
    const unsigned char b = head[at];
    // This byte alone means an empty index; at a later place it also drops what was added so far.
    if (b == 0x80) return BankHeader{0, at + 1};
    const unsigned mask = b >= 0x80 ? 0x7F : (k == 0 && b >= 0x40 ? 0x3F : 0xFF);
    value += std::uint64_t{b & mask} << shift;
    if (b < 0x40 || (k == 1 && b < 0x80)) return BankHeader{value, at + 1};
    shift += b >= 0x80 ? 7 : 6;
    // Six bytes of 0xFF bring the shift to 42 and end here as damaged, long before a shift could
    // reach the width of `value`.
    if (shift >= 41) break;
  }
  return fail("Пошкоджений заголовок банку");
}

// `index` must hold `count` whole records; the caller makes sure of that before loading it. The
// first word of a record is the masked id.
LineMap build_line_map(std::span<const unsigned char> index, std::uint64_t count) {
  LineMap lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (std::size_t record = 0; record < count; ++record) {
    lines.insert_or_assign(le32(&index[record * kBankIndexEntryBytes]) ^ kLineIdMask, record);
  }
  return lines;
}

std::optional<std::size_t> find_line(const LineMap& lines, std::string_view id) {
  // The length is tested first, so the two prefix characters exist when they are read.
  if (id.size() != 10 || id[0] != '0' || id[1] != 'x') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : id.substr(2)) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out: "0x0000002A"
    // gives 42.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  auto found = lines.find(value);
  if (found == lines.end()) return std::nullopt;
  return found->second;
}

std::string line_id_text(std::uint32_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(id >> shift) & 0xF]);
  return text;
}

Result<std::uint32_t> check_patch_range(std::uint64_t data_start, std::uint64_t patch_size, PatchRange range) {
  const std::uint64_t begin = data_start + range.offset;
  // Unsigned sums wrap round, so a sum smaller than its first term means overflow. The same test
  // guards `end` below.
  if (begin < data_start) return fail(kDamagedPatch);
  const std::uint64_t end = begin + range.length;
  // With the data at 20 in a patch of 30 bytes, [0, 10] ends at 30 and passes, while [1, 10] ends
  // at 31 and is refused.
  if (end < begin || end > patch_size) return fail(kDamagedPatch);
  if (range.length >= kBankLimit) return fail(kBankTooLarge);
  return static_cast<std::uint32_t>(range.length);
}

Status apply_bank_patch(const std::filesystem::path& patch_path, const std::filesystem::path& bank_path,
                        ProgressTracker* progress, const std::filesystem::path& root) {
  platform::File patch;
  if (auto ec = patch.open_read(patch_path)) return io_failure(ec);
  std::uint64_t patch_size = 0;
  unsigned char prefix[kPatchPrefixBytes];
  if (patch.size(patch_size) || patch.read_exact(prefix, sizeof prefix) ||
      std::memcmp(prefix, kPatchMagic.data(), kPatchMagic.size()) != 0) {
    return fail("Файл патча не розпізнано");
  }
  const std::uint32_t header_length = le32(prefix + 8);
  // Both tests come before the header's text is allocated, so a false length cannot ask for more
  // than the limit.
  if (header_length > kPatchHeaderLimit || kPatchPrefixBytes + header_length > patch_size) {
    return fail(kDamagedPatch);
  }
  std::string header(header_length, '\0');
  if (patch.read_exact(header.data(), header.size())) return fail(kDamagedPatch);
  auto entries = read_patch_header(header);
  if (!entries) return fail(std::string(kDamagedPatch) + ": " + entries.error());
  const std::uint64_t data_start = kPatchPrefixBytes + header_length;

  platform::File bank;
  // Opened once the header has parsed, so a patch with a broken header never reaches the bank.
  if (auto ec = bank.open_existing(bank_path, root.empty() ? bank_path.parent_path() : root)) return io_failure(ec);
  std::array<unsigned char, 64> head;
  if (auto ec = bank.read_exact(head.data(), head.size())) return io_failure(ec);
  if (std::memcmp(head.data(), "CPSW", 4) != 0) return fail("Це не банк озвучки");
  auto bank_header = parse_bank_header(head);
  if (!bank_header) return fail(bank_header.error());
  std::uint64_t end = 0;
  if (auto ec = bank.size(end)) return io_failure(ec);
  // A damaged count may claim terabytes: the index must lie inside the bank
  // before anything is allocated for it.
  const std::uint64_t count = bank_header->count;
  // The index starts within the 64 bytes just read, so the subtraction cannot go below zero.
  // Dividing the room left avoids a product of `count` that could overflow.
  if (count > (end - bank_header->index_offset) / kBankIndexEntryBytes) return io_failure(platform::early_end_of_file());
  std::vector<unsigned char> index(static_cast<std::size_t>(count) * kBankIndexEntryBytes);
  if (auto ec = bank.seek(bank_header->index_offset)) return io_failure(ec);
  if (auto ec = bank.read_exact(index.data(), index.size())) return io_failure(ec);
  const LineMap lines = build_line_map(index, count);

  std::vector<char> buffer(kCopyBufferBytes);
  for (const PatchEntry& entry : *entries) {
    auto record = find_line(lines, entry.id);
    if (!record) return fail("Рядка " + entry.id + " нема в банку");
    // Points into the index in memory. An entry that names the same line again therefore sees the
    // offset and length the earlier one set.
    unsigned char* words = &index[*record * kBankIndexEntryBytes];
    struct Block {
      const std::optional<PatchRange>& range;
      int offset_word;
      int length_word;
    };
    // The numbers are 4-byte words within the record: speech has its offset in word 2 and length
    // in word 4, animation in words 6 and 8.
    for (const Block& block : {Block{entry.wave, 2, 4}, Block{entry.anim, 6, 8}}) {
      if (!block.range) continue;
      auto length = check_patch_range(data_start, patch_size, *block.range);
      if (!length) return fail(length.error());
      std::uint64_t write_at = le32(words + 4 * block.offset_word);
      // The room is the length now in the index, not the original one: after a shorter block has
      // gone in, a longer one is appended even if it would once have fitted.
      if (*length > le32(words + 4 * block.length_word)) {
        // With the bank at 4,294,967,000 bytes a block of 295 still goes in; one of 296 would
        // reach 2^32 and is refused.
        if (end + *length >= kBankLimit) return fail(kBankTooLarge);
        write_at = end;
        put_le32(words + 4 * block.offset_word, static_cast<std::uint32_t>(end));
        end += *length;
      }
      put_le32(words + 4 * block.length_word, *length);
      // An error here leaves the blocks written so far in the file under its old index, so a bank
      // whose patching failed must not be used as patched.
      if (auto copied = copy_patch_range(patch, data_start + block.range->offset, *length, bank, write_at, buffer,
                                         progress);
          !copied) {
        return copied;
      }
    }
  }

  if (auto ec = bank.seek(bank_header->index_offset)) return io_failure(ec);
  if (auto ec = bank.write_all(index.data(), index.size())) return io_failure(ec);
  if (progress) {
    // The index counts too: the bar's total has to allow 40 bytes for each record besides the
    // blocks.
    progress->add_done(index.size());
    report_progress(*progress, false);
  }
  // Closed by hand because a write error may show up only now, and a destructor could not report
  // it.
  if (auto ec = bank.close()) return io_failure(ec);
  return {};
}

}  // namespace zv
