/*
 * Pins down the stamp format from both sides: which texts are accepted, which bytes are written,
 * and that a stamp survives the way to disk and back. The large stamp is compared with a second,
 * simpler writer kept here, which guards the hand-written layout in stamp_to_text. The tests on
 * files work below a temporary home; the others need only text or a time.
 */
#include "release/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "json/writer.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The smallest object accepted: exactly the three required keys, with no files listed.
constexpr std::string_view kMinimal = R"({"version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{}})";

// The table asks only whether a text is accepted; the values read are compared after it. In the
// array form four elements are the fewest, as `files` is the last required member and stands
// fourth, and eight are the most.
TEST(StampFile, ReadsWhatIsValidAndRefusesTheRest) {
  struct Case {
    std::string_view name;
    std::string text;
    bool valid;
  } cases[] = {
      {"minimal", std::string(kMinimal), true},
      {"space around", " \r\n" + std::string(kMinimal) + "\t\n", true},
      {"unknown key skipped", R"({"note":1,"version":"1","installed_at":"t","files":{"a":"b"}})", true},
      {"null optionals",
       R"({"component":null,"channel":null,"build":null,"version":"1","installed_at":"t","files":{}})", true},
      {"no files", R"({"version":"1","installed_at":"t"})", false},
      {"version null", R"({"version":null,"installed_at":"t","files":{}})", false},
      {"empty file", "", false},
      {"empty array", "[]", false},
      {"empty object", "{}", false},
      {"second value", std::string(kMinimal) + "{}", false},
      {"unknown key without value", R"({"version":"1","installed_at":"t","files":{},"note"})", false},
      {"sizes null", R"({"version":"1","installed_at":"t","files":{},"sizes":null})", false},
      {"size negative", R"({"version":"1","installed_at":"t","files":{},"sizes":{"a":-1}})", false},
      {"size fraction", R"({"version":"1","installed_at":"t","files":{},"sizes":{"a":1.5}})", false},
      {"size too large", R"({"version":"1","installed_at":"t","files":{},"sizes":{"a":18446744073709551616}})", false},
      {"largest size", R"({"version":"1","installed_at":"t","files":{},"sizes":{"a":18446744073709551615}})", true},
      {"link null", R"({"version":"1","installed_at":"t","files":{},"links":[null]})", false},
      {"key twice", R"({"version":"1","version":"2","installed_at":"t","files":{}})", false},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kMinimal), false},
      {"positional, four", R"([null,"1","t",{}])", true},
      {"positional, eight", R"(["voice","1","t",{},{},"beta","b7",["x"]])", true},
      {"positional, three", R"([null,"1","t"])", false},
      {"positional, nine", R"(["voice","1","t",{},{},"beta","b7",[],1])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stamp(c.text).has_value(), c.valid) << c.name;

  Stamp minimal = *parse_stamp(kMinimal);
  // Keys left out are no failure: optional strings are none, sizes and links empty.
  EXPECT_EQ(minimal, (Stamp{std::nullopt, "1.0", "2025-01-02T03:04:05Z", {}, {}, std::nullopt, std::nullopt, {}}));
  // Each position holds a different value, so two members read in the wrong order would show.
  EXPECT_EQ(*parse_stamp(R"(["voice","1","t",{"a":"h"},{"a":3},"beta","b7",["x"]])"),
            (Stamp{"voice", "1", "t", {{"a", "h"}}, {{"a", 3}}, "beta", "b7", {"x"}}));
}

TEST(StampFile, WritesKeysInOrderAndMapsByteSorted) {
  // The paths are given out of order on purpose. std::map sorts them by byte: `B` is 0x42, `a`
  // 0x61 and `b` 0x62, so "B/y" comes first and "b/x" last, whatever a locale would say.
  Stamp stamp{
      "voice", "1.2", "2025-01-02T03:04:05Z", {{"b/x", "bb"}, {"B/y", "cc"}, {"a", "dd"}}, {{"a", 7}}, std::nullopt,
      "Їжак",  {}};
  EXPECT_EQ(stamp_to_text(stamp), R"({
  "component": "voice",
  "version": "1.2",
  "installed_at": "2025-01-02T03:04:05Z",
  "files": {
    "B/y": "cc",
    "a": "dd",
    "b/x": "bb"
  },
  "sizes": {
    "a": 7
  },
  "channel": null,
  "build": "Їжак",
  "links": []
})");
  // Reading back must give an equal stamp, with the null channel as none again.
  EXPECT_EQ(parse_stamp(stamp_to_text(stamp)), stamp);
}

// The stamp as the writer once made it, member after member into the
// document: the bytes of every stamp already on a player's disk.
std::string stamp_text_member_by_member(const Stamp& stamp) {
  json::Document doc = json::Document::object();
  doc["component"] = json::or_null(stamp.component);
  doc["version"] = stamp.version;
  doc["installed_at"] = stamp.installed_at;
  // Set before the loop so that an empty map still appears as an empty object; the loop alone
  // would leave the key out.
  doc["files"] = json::Document::object();
  for (const auto& [path, digest] : stamp.files) doc["files"][path] = digest;
  doc["sizes"] = json::Document::object();
  for (const auto& [path, size] : stamp.sizes) doc["sizes"][path] = size;
  doc["channel"] = json::or_null(stamp.channel);
  doc["build"] = json::or_null(stamp.build);
  doc["links"] = stamp.links;
  return json::pretty(doc);
}

TEST(StampFile, ALargeStampKeepsItsBytes) {
  Stamp stamp{"voice", "2.0", "2026-12-17T04:05:06Z", {}, {}, "beta", "20261217-0405", {"content/content0/uapc.w3speech"}};
  // Spreads the paths over 37 folders and leaves every fifth without a size, as the two maps need
  // not have the same keys. For i = 41 the path is "content/d4/f41.w3speech", the digest 64 nines
  // and the size 41000123.
  for (int i = 0; i < 3000; ++i) {
    const std::string path = "content/d" + std::to_string(i % 37) + "/f" + std::to_string(i) + ".w3speech";
    stamp.files[path] = std::string(64, "0123456789abcdef"[i % 16]);
    // Widened before multiplying: the last product, 2999 * 1000003 = 2999008997, does not fit a
    // 32-bit int.
    if (i % 5 != 0) stamp.sizes[path] = static_cast<std::uint64_t>(i) * 1'000'003;
  }
  // Names to escape, letters beyond ASCII, bytes that are no UTF-8, the extremes.
  for (const std::string path : {"", "Ї/жак.ws", "a\"b\\c", "tab\there", "\x01\x1f\x7f", "\xff\xfe", "😀/B"}) {
    // The writer does not check digests, so a short one will do; these entries are about the
    // escaping of the names, which occur in both maps.
    stamp.files[path] = "ab";
    stamp.sizes[path] = 0;
  }
  // The largest size needs all 64 bits: a signed number or a double on the way would change its
  // digits.
  stamp.sizes["max"] = UINT64_MAX;
  EXPECT_EQ(stamp_to_text(stamp), stamp_text_member_by_member(stamp));
  // The other extreme: each optional is null, both maps and the list are empty, so the one-line
  // form of an empty map is compared too.
  Stamp bare{std::nullopt, "1", "t", {}, {}, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(stamp_to_text(bare), stamp_text_member_by_member(bare));
}

class StampFolder : public testing::TempHome {};

TEST_F(StampFolder, WritesAndReadsTheLiveCopysStamp) {
  const fs::path game = root() / "game";
  EXPECT_EQ(mod_folder(game, "modZornivel"), game / "mods" / "modZornivel");
  // A folder that does not exist is an ordinary case and gives no stamp.
  EXPECT_EQ(read_mod_stamp(game, "modZornivel"), std::nullopt);

  Stamp stamp{"voice", "1", "t", {{"content/a.w3speech", "ab"}}, {}, "beta", std::nullopt, {"content/uapc.w3speech"}};
  // Nothing has created mods/modZornivel yet, so this also shows that write_stamp makes the
  // missing folders.
  ASSERT_FALSE(write_stamp(mod_folder(game, "modZornivel"), stamp));
  EXPECT_EQ(read_mod_stamp(game, "modZornivel"), stamp);
  // The temporary file used for the atomic replacement must not stay behind in the copy.
  EXPECT_FALSE(fs::exists(mod_folder(game, "modZornivel") / "zornivel.zornivel-tmp"));

  // A folder under the stamp's name: whether opening it or reading from it fails depends on the
  // system, but the answer is none either way.
  fs::create_directories(root() / "folder-stamp" / "zornivel.json");
  EXPECT_EQ(read_stamp(root() / "folder-stamp"), std::nullopt);
}

TEST(StampTime, DropsTheFractionOfASecond) {
  using namespace std::chrono;
  const sys_days day = year{2025} / January / 2;
  // 999 milliseconds are cut off, not rounded up to second 06.
  EXPECT_EQ(format_utc_rfc3339(day + hours{3} + minutes{4} + seconds{5} + milliseconds{999}), "2025-01-02T03:04:05Z");
  // The last second of a year stays in its day, month and year.
  EXPECT_EQ(format_utc_rfc3339(sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace zv
