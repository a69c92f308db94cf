/*
 * Tests the patch code from its parts up to whole runs. The header, range and line-id functions
 * are called directly with hand-made bytes, while the fixture writes a small bank and a patch to
 * disk, applies the patch and reads the bank back. Expected offsets come from the layout of the
 * banks made here: a one-byte count at byte 10, the index from byte 11 and 40 bytes a record. The
 * last test needs a file system that can hold a sparse file of nearly 4 GiB.
 */
#include "install/patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/file.h"
#include "support/manual_clock.h"
#include "support/voice_bank.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::get32;
using testing::make_bank;
using testing::make_patch;
using testing::put32;

// The block a record's words point at.
std::string block(const std::string& bank, std::size_t record, int offset_word) {
  // Holds while the count takes one byte, that is below 64 records. The length word stands two
  // words after the offset word, for speech (2 and 4) and animation (6 and 8) alike.
  const std::size_t at = 11 + 40 * record;
  return bank.substr(get32(bank, at + 4 * offset_word), get32(bank, at + 4 * (offset_word + 2)));
}

class BankPatchTest : public testing::TempHome {
 protected:
  // Writes both files anew on each call, so a test may apply several patches without one result
  // leaking into the next.
  Status apply(const std::string& bank, const std::string& patch, ProgressTracker* progress = nullptr) {
    bank_ = write("bank.w3speech", bank);
    patch_ = write("p.znpatch", patch);
    return apply_bank_patch(patch_, bank_, progress);
  }
  std::string bank_now() const { return slurp(bank_); }

  fs::path bank_;
  fs::path patch_;
};

// 45 02 and 85 01 both give 133: the first byte holds six bits in one form (5 + 2 * 64) and seven
// in the other (5 + 1 * 128). In 45 80 01 the 0x80 makes the count 0, and the index starts right
// after it.
TEST(BankHeaderTest, CountBytesDecodeToCountAndIndexOffset) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::uint64_t count;
    std::uint64_t offset;
  } cases[] = {
      {{0x05}, 5, 11},
      {{0x80}, 0, 11},
      {{0x45, 0x02}, 133, 12},
      {{0x85, 0x01}, 133, 12},
      {{0x45, 0x42}, 4229, 12},
      {{0x7F, 0x7F}, 8191, 12},
      {{0x45, 0x80, 0x01}, 0, 12},
      {{0x45, 0xC2, 0x01}, 12421, 13},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 68719476735ull, 16},
  };
  for (const Case& c : cases) {
    // Bytes after the count stay zero, so a decoder that read too far would show in the offset and
    // not in the count.
    std::array<unsigned char, 64> head{};
    std::copy(c.bytes.begin(), c.bytes.end(), head.begin() + 10);
    auto header = parse_bank_header(head);
    ASSERT_TRUE(header.ok()) << c.count;
    EXPECT_EQ(*header, (BankHeader{c.count, c.offset})) << c.count;
  }
  std::array<unsigned char, 64> six_ff{};
  std::fill(six_ff.begin() + 10, six_ff.begin() + 16, 0xFF);
  // The count is refused at the sixth 0xFF, so the byte after it makes no difference, be it an
  // ending one or not.
  for (unsigned char after : {0x00, 0x01, 0x80}) {
    six_ff[16] = after;
    auto header = parse_bank_header(six_ff);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error(), "Пошкоджений заголовок банку");
  }
}

TEST(BankHeaderTest, LineIdsAreUnmaskedAndWrittenInUpperCaseHex) {
  std::string index(80, '\0');
  // The mask itself stands for id 0, as the index holds each id combined with the mask by
  // exclusive or.
  put32(index, 0, kLineIdMask);
  put32(index, 40, kLineIdMask ^ 1);
  LineMap lines = build_line_map(std::span(reinterpret_cast<const unsigned char*>(index.data()), index.size()), 2);
  EXPECT_EQ(find_line(lines, "0x00000000"), std::optional<std::size_t>(0));
  EXPECT_EQ(find_line(lines, "0x00000001"), std::optional<std::size_t>(1));
  EXPECT_EQ(line_id_text(0xABCDEF01), "0xABCDEF01");
  EXPECT_EQ(find_line(lines, "0x0000000"), std::nullopt);
  // Ten characters as required, but the prefix is wrong; the line above has the right prefix and
  // one digit too few.
  EXPECT_EQ(find_line(lines, "00x0000001"), std::nullopt);
}

TEST(PatchHeaderTest, ReadsObjectAndArrayFormsAndRefusesMalformedEntries) {
  // Unknown keys are passed over, null equals a missing range, and the short id "0x2" is accepted:
  // the form of an id is judged when the line is looked up, not here.
  auto objects = read_patch_header(R"({"entries":[{"id":"0x00000001","wave":[1,2],"anim":null,"x":5},{"id":"0x2"}],"v":1})");
  ASSERT_TRUE(objects.ok()) << objects.error();
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].wave, (PatchRange{1, 2}));
  EXPECT_FALSE((*objects)[0].anim);
  EXPECT_FALSE((*objects)[1].wave);

  // The outermost array is the header, its one element the list of entries, and each entry an
  // array of id, speech and animation. Fields missing at the end count as absent.
  auto arrays = read_patch_header(R"( [[["0x00000001",[1,2],[3,4]],["0x00000002",null],["0x00000003"]]] )");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ((*arrays)[0].anim, (PatchRange{3, 4}));
  EXPECT_EQ((*arrays)[2].id, "0x00000003");

  // Covers missing and repeated fields, wrong types, numbers that are negative or not whole,
  // ranges and records of the wrong length, and text after the document.
  for (const char* bad : {
           R"({})",
           R"({"entries":[],"entries":[]})",
           R"({"entries":{}})",
           R"({"entries":[{"wave":[1,2]}]})",
           R"({"entries":[{"id":"0x1","id":"0x2"}]})",
           R"({"entries":[{"id":"0x1","wave":[-1,2]}]})",
           R"({"entries":[{"id":"0x1","wave":[1.5,2]}]})",
           R"({"entries":[{"id":"0x1","wave":[1,2,3]}]})",
           R"({"entries":[{"id":"0x1","anim":[1]}]})",
           R"({"entries":[["0x1",null,null,null]]})",
           R"([[],[]])",
           R"({"entries":[]} x)",
       }) {
    auto header = read_patch_header(bad);
    EXPECT_FALSE(header.ok()) << bad;
    if (!header.ok()) {
      // The position in the text has to be part of the message, whatever the fault.
      EXPECT_NE(header.error().find(" at line "), std::string::npos) << header.error();
    }
  }
}

// The sums are checked for wrapping before they are compared with the patch's size; without that,
// the two overflowing ranges would seem to end near the start of the file.
TEST(PatchRangeTest, RangesMustLieInThePatchAndStayBelowFourGigabytes) {
  EXPECT_EQ(*check_patch_range(20, 30, {0, 10}), 10u);  // ends exactly at the end of the patch
  EXPECT_EQ(check_patch_range(20, 30, {1, 10}).error(), "Пошкоджений патч");
  EXPECT_EQ(check_patch_range(20, 30, {~0ull - 5, 1}).error(), "Пошкоджений патч");  // offset overflows
  EXPECT_EQ(check_patch_range(20, ~0ull, {0, ~0ull - 10}).error(), "Пошкоджений патч");  // end overflows
  // The patch is large enough here, so it is the 32-bit length word that sets the limit. One byte
  // less, on the next line, is the longest block allowed.
  EXPECT_EQ(check_patch_range(0, ~0ull, {0, 1ull << 32}).error(), "Банк озвучки перевищить 4 ГБ");
  EXPECT_EQ(*check_patch_range(0, ~0ull, {0, (1ull << 32) - 1}), 0xFFFFFFFFu);
}

TEST_F(BankPatchTest, ReplacesBlocksInPlaceOrAppendsAndKeepsEverythingElse) {
  const std::string bank = make_bank({{1, "AAAA", "aa"}, {2, "BBBB", "bb"}, {3, "CCCC", "cc"}, {2, "DDDD", "dd"}});
  // Line 1: speech of equal length (in place), animation one byte longer (appended).
  // Line 2 is in the bank twice: the later record (number 3) is patched, and
  // it is named twice: the second entry compares with what the first wrote.
  // Line 3: speech shorter (in place, old tail kept), animation of length 0.
  const std::string header = R"({"entries":[
      {"id":"0x00000001","wave":[0,4],"anim":[4,3]},
      {"id":"0x00000002","wave":[7,6]},
      {"id":"0x00000002","wave":[13,5]},
      {"id":"0x00000003","wave":[18,2],"anim":[0,0]}]})";
  // The pieces join into one string, and the ranges above count from its start: WXYZ at 0, klm at
  // 4, 123456 at 7, 98765 at 13 and ef at 18.
  const std::string data = "WXYZ" "klm" "123456" "98765" "ef";
  ASSERT_TRUE(apply(bank, make_patch(header, data)).ok());
  const std::string out = bank_now();

  // The fixed head and the one-byte count do not change, because patching never adds a record.
  EXPECT_EQ(out.substr(0, 11), bank.substr(0, 11));
  EXPECT_EQ(block(out, 0, 2), "WXYZ");
  EXPECT_EQ(get32(out, 11 + 8), get32(bank, 11 + 8));  // same place
  EXPECT_EQ(block(out, 0, 6), "klm");
  // 24 is the byte place of word 6, the animation's offset.
  EXPECT_EQ(get32(out, 11 + 24), bank.size());  // appended at the old end
  EXPECT_EQ(block(out, 1, 2), "BBBB");           // the earlier record of line 2 is left alone
  EXPECT_EQ(block(out, 3, 2), "98765");          // 6 appended, then 5 fits in place of those 6
  EXPECT_EQ(get32(out, 11 + 120 + 8), bank.size() + 3);
  EXPECT_EQ(block(out, 2, 2), "ef");
  EXPECT_EQ(out.substr(get32(out, 11 + 80 + 8), 4), "efCC");  // bytes past the new length stay
  EXPECT_EQ(get32(out, 11 + 80 + 24), get32(bank, 11 + 80 + 24));  // length 0 keeps the offset
  EXPECT_EQ(get32(out, 11 + 80 + 32), 0u);
  for (std::size_t record = 0; record < 4; ++record) {
    // The patch writes to words 2, 4, 6 and 8 of a record, so the odd words must come through
    // unchanged.
    for (int odd = 1; odd < 10; odd += 2) {
      EXPECT_EQ(get32(out, 11 + 40 * record + 4 * odd), get32(bank, 11 + 40 * record + 4 * odd));
    }
  }
  // Growth is the sum of the appended blocks, 3 and 6; blocks written in place add nothing.
  EXPECT_EQ(out.size(), bank.size() + 3 + 6);
}

// The index is written back even when no block was given, so equal bytes also show that loading
// and storing it loses nothing.
TEST_F(BankPatchTest, EntriesWithoutBlocksLeaveTheBankIdentical) {
  const std::string bank = make_bank({{1, "AAAA", "aa"}, {7, "BB", ""}});
  for (const char* header : {R"({"entries":[]})", R"({"entries":[{"id":"0x00000001"},["0x00000007",null,null]]})"}) {
    ASSERT_TRUE(apply(bank, make_patch(header, "")).ok()) << header;
    EXPECT_EQ(bank_now(), bank) << header;
  }
}

TEST_F(BankPatchTest, CountsWrittenBytesOnTheTrackerBar) {
  const std::string bank = make_bank({{1, "AAAA", "aa"}});
  testing::ManualClock clock;
  // The tracker starts with 100 bytes done, which shows that the patch adds to the bar instead of
  // setting it.
  ProgressTracker tracker(new_install_progress("voice", "v", "x", 100, 1000, phase::kPatch), {}, clock);
  ASSERT_TRUE(apply(bank, make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,3],"anim":[3,5]}]})", "12345678"),
                    &tracker)
                  .ok());
  // 3 bytes of speech, 5 of animation and the 40 of the one index record come on top of the first
  // 100.
  EXPECT_EQ(tracker.progress.done_bytes, 100u + 8 + 40);
}

TEST_F(BankPatchTest, DamagedInputsGiveTheirMessages) {
  const std::string bank = make_bank({{1, "AAAA", "aa"}});
  const std::string ok_header = R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})";
  std::string wrong_magic = make_patch(ok_header, "1234");
  wrong_magic[7] = '2';
  std::string long_header = make_patch(ok_header, "1234");
  put32(long_header, 8, kPatchHeaderLimit + 1);
  // The file really has all the bytes its header claims, so the limit on the header is what
  // refuses it.
  long_header.resize(12 + kPatchHeaderLimit + 1, ' ');
  std::string past_end = make_patch(ok_header, "1234");
  // Claims a header as long as the whole file, which is 12 bytes too many since the prefix comes
  // first.
  put32(past_end, 8, static_cast<std::uint32_t>(past_end.size()));
  std::string not_bank = bank;
  not_bank[0] = 'X';
  std::string damaged_count = bank;
  std::memset(damaged_count.data() + 10, 0xFF, 6);
  std::string huge_count = bank;  // 2^36 - 1 records claimed by a 64-byte bank
  // A count that decodes without a fault but needs an index far beyond the file; it must fail on
  // the bank's size, before memory is asked for.
  std::memcpy(huge_count.data() + 10, "\xFF\xFF\xFF\xFF\xFF\x01", 6);

  struct Case {
    std::string bank, patch, message;
  } cases[] = {
      {bank, std::string(kPatchMagic).substr(0, 8) + "123", "Файл патча не розпізнано"},  // 11 bytes
      {bank, wrong_magic, "Файл патча не розпізнано"},
      {bank, long_header, "Пошкоджений патч"},
      {bank, past_end, "Пошкоджений патч"},
      {bank, make_patch(ok_header, "123"), "Пошкоджений патч"},  // the range ends one byte past the file
      {bank, make_patch(R"({"entries":[{"id":"0x0000002a"}]})", ""), "Рядка 0x0000002a нема в банку"},
      {bank, make_patch(R"({"entries":[{"id":"0x0000002A"}]})", ""), "Рядка 0x0000002A нема в банку"},
      {not_bank, make_patch(ok_header, "1234"), "Це не банк озвучки"},
      {damaged_count, make_patch(ok_header, "1234"), "Пошкоджений заголовок банку"},
      {huge_count, make_patch(ok_header, "1234"), "Не вдалося застосувати патч: failed to fill whole buffer"},
      {bank.substr(0, 63), make_patch(ok_header, "1234"), "Не вдалося застосувати патч: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    Status status = apply(c.bank, c.patch);
    ASSERT_FALSE(status.ok()) << c.message;
    EXPECT_EQ(status.error(), c.message);
  }

  Status bad_json = apply(bank, make_patch(R"({"entries":[{"id":1}]})", ""));
  ASSERT_FALSE(bad_json.ok());
  // Finding the text at place 0 means the message begins with it; the rest is left open, as it
  // holds the reader's details.
  EXPECT_EQ(bad_json.error().rfind("Пошкоджений патч: invalid type", 0), 0u) << bad_json.error();

  Status missing_bank = apply_bank_patch(write("p2", make_patch(ok_header, "1234")), root() / "none.w3speech", nullptr);
  // The system's own words for a missing file, error 2 on both systems.
  EXPECT_EQ(missing_bank.error(),
            "Не вдалося застосувати патч: " + std::system_category().message(2) + " (os error 2)");
  // Opening a missing bank must not create it.
  EXPECT_FALSE(fs::exists(root() / "none.w3speech"));
}

TEST_F(BankPatchTest, HeaderOfExactlySixteenMebibytesIsAccepted) {
  const std::string bank = make_bank({{1, "AAAA", "aa"}});
  std::string header = R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})";
  // Spaces after a JSON document are allowed, so the padding brings the header to the limit
  // without changing its meaning.
  header.resize(kPatchHeaderLimit, ' ');
  ASSERT_TRUE(apply(bank, make_patch(header, "WXYZ")).ok());
  EXPECT_EQ(block(bank_now(), 0, 2), "WXYZ");
}

TEST_F(BankPatchTest, AppendedBlocksMustEndBelowFourGigabytes) {
  // A sparse bank of 4,294,967,000 bytes whose one line has empty blocks.
  const std::string head = make_bank({{1, "", ""}});
  // The two lengths lie on either side of the limit: 4,294,967,000 + 295 is 2^32 - 1, and one more
  // byte makes 2^32. As the line's blocks are empty, both must be appended.
  for (std::uint32_t length : {295u, 296u}) {
    fs::path path = write("big.w3speech", head);
    {
      platform::File file;
      // These calls answer an error code, so false means success. The inner scope closes the file
      // before the patch opens it.
      ASSERT_FALSE(file.open_update(path));
      ASSERT_FALSE(file.set_length(4'294'967'000ull));
    }
    fs::path patch = write("big.znpatch", make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,)" +
                                                         std::to_string(length) + "]}]}",
                                                     std::string(length, 'w')));
    Status status = apply_bank_patch(patch, path, nullptr);
    if (length == 295) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(fs::file_size(path), 4'294'967'295ull);
    } else {
      EXPECT_EQ(status.error(), "Банк озвучки перевищить 4 ГБ");
    }
    // Removed at once, so the next round starts from the small head again and no huge file is left
    // lying about.
    fs::remove(path);
  }
}

}  // namespace
}  // namespace zv
