/*
 * Checks the strict JSON reader and the record helpers by the exact text of their faults,
 * positions included, and by the values they accept. A three-field sample record goes through
 * read_document, so field rules, array form and the refusal of trailing text are exercised on one
 * path. The fault cases turn the outcome into a string and compare it whole. The remaining tests
 * drive Reader and is_valid_utf8 directly, for fractions, nesting and encoding.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/desktop_locale.h"

namespace zv::json {
namespace {

struct Pair {
  std::uint64_t size = 0;
  std::string name;
  bool flag = false;
};

// The field order here is also the order of values in the array form. Only `flag` may be absent,
// and it then keeps the false set by Pair's initialiser.
constexpr RecordSpec<Pair, 3> kPairSpec{
    "struct Pair",
    "struct Pair with 3 elements",
    {{
        {"size", true, [](Reader& r, Pair& p) { p.size = r.read_u64(); }},
        {"name", true, [](Reader& r, Pair& p) { p.name = r.read_string(); }},
        {"flag", false, [](Reader& r, Pair& p) { p.flag = r.read_bool(); }},
    }}};

Pair read_pair(std::string_view text) {
  return read_document<Pair>(text, [](Reader& r) {
    Pair p;
    read_record(r, kPairSpec, p);
    return p;
  });
}

// Gives the fault's whole text, or "accepted" when nothing is thrown, so a document wrongly let
// through shows up as an ordinary mismatch.
std::string fault_of(std::string_view text) {
  try {
    read_pair(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "accepted";
}

// In the duplicate case the second `size` ends at column 27, yet the fault stands at 28: next_key
// has already taken the colon when read_record sees the repeat. 18446744073709551616 is 2^64, one
// past the u64 range, so it is described as a floating point instead of an integer.
TEST(StrictReader, RefusesWithTheFaultAndItsPosition) {
  struct Case {
    std::string_view text;
    std::string_view fault;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {R"({"size":1,"name":"a","size":2})", "duplicate field `size` at line 1 column 28"},
      {R"({"name":"a"})", "missing field `size` at line 1 column 12"},
      {R"({"size":-1,"name":"a"})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"({"size":1.0,"name":"a"})", "invalid type: floating point `1.0`, expected u64 at line 1 column 11"},
      {R"({"size":1e3,"name":"a"})", "invalid type: floating point `1e3`, expected u64 at line 1 column 11"},
      {R"({"size":18446744073709551616,"name":"a"})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 28"},
      {R"({"size":"1","name":"a"})", "invalid type: string \"1\", expected u64 at line 1 column 11"},
      {R"({"size":1,"name":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"size":1,"name":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 29"},
      {R"({"size":1,"name":"a"} x)", "trailing characters at line 1 column 23"},
      {R"({"size":1,"name":"a"}{})", "trailing characters at line 1 column 22"},
      {R"("text")", "invalid type: string \"text\", expected struct Pair at line 1 column 6"},
      {R"([1])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 3"},
      {R"([1,"a",true,4])", "trailing characters at line 1 column 12"},
      {R"({"size":1,"name":"a",})", "trailing comma at line 1 column 21"},
      {R"({"size":1 "name":"a"})", "expected `,` or `}` at line 1 column 11"},
      {R"({size:1})", "key must be a string at line 1 column 2"},
      {R"({"size":01})", "invalid number at line 1 column 9"},
      {R"({"size":1,"name":"a\q"})", "invalid escape at line 1 column 21"},
      {"{\"size\":1,\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {R"({"size":1,"name":"\ud800"})", "unexpected end of hex escape at line 1 column 24"},
      {R"({"size":1,"name":"a","x":[1,}]})", "expected value at line 1 column 29"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(StrictReader, AcceptsRecordsInEitherForm) {
  // The escapes cover a plain code unit and a surrogate pair: d83d and de00 combine to U+1F600.
  // The size is 2^64 - 1, the largest value read_u64 can return.
  Pair object = read_pair(" \t\r\n{\"unknown\":{\"deep\":[1,{\"x\":null}]},\"name\":\"\\u0436\\ud83d\\ude00\","
                          "\"size\":18446744073709551615}\n ");
  EXPECT_EQ(object.size, 18446744073709551615u);
  EXPECT_EQ(object.name, "ж😀");
  EXPECT_FALSE(object.flag);

  // The array ends after two of three values; that passes because the one left, `flag`, is not
  // required.
  Pair positional = read_pair(R"([7, "b"])");
  EXPECT_EQ(positional.size, 7u);
  EXPECT_EQ(positional.name, "b");
  EXPECT_TRUE(read_pair(R"([7, "b", true])").flag);
}

// A Ukrainian desktop's locale, as the GTK host sets it, reads "1,5" for
// 1.5: JSON's point stays a point.
TEST(StrictReader, ReadsFractionsAlikeOnAUkrainianDesktop) {
  testing::UkrainianDesktopLocale desktop;
  if (!desktop.set()) GTEST_SKIP() << "only the GTK host sets the process locale";
  Reader r("0.125");
  // 0.125 is 2^-3 and has an exact double, so plain equality is enough.
  EXPECT_EQ(r.read_f64(), 0.125);
  Reader big("-2.5e3");
  EXPECT_EQ(big.read_f64(), -2500.0);
}

TEST(StrictReader, RefusesNestingBeyondTheLimit) {
  std::string deep(200, '[');
  Reader r(deep);
  EXPECT_THROW(r.skip_value(), Error);
}

TEST(StrictReader, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("звичайний текст"));
  // These two bytes would spell U+002F, which fits in one.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
  // The bytes decode to U+110000, the first value past the Unicode range.
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace zv::json
