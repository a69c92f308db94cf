/*
 * Checks that text files survive decoding and encoding, and that INI edits touch just the intended
 * lines. The round-trip test runs sample bodies through four encodings, using its own UTF-16
 * writer for the input. The other tests cover damaged input, key and section lookup, and line
 * insertion. The edit tests decode a text, apply set_ini_values() one or more times and compare
 * the encoded bytes, so an unwanted change elsewhere in the file shows up too.
 */
#include "game/textfile.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Takes UTF-16 units directly, so building the expected bytes involves no UTF-8 conversion.
std::string utf16_bytes(std::u16string_view units, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : units) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? low : high;
    bytes += little_endian ? high : low;
  }
  return bytes;
}

// One text in its UTF-8 form and its UTF-16 form, written apart so the test
// does not lean on the converter it checks.
struct Body {
  std::string_view name;
  std::string utf8;
  std::u16string utf16;
  // The line end that decoding is expected to pick for added lines, not necessarily the one used
  // throughout the body.
  std::string newline;
  std::size_t lines;
};

// One CR LF is enough to make "mixed" a CR LF file. A lone carriage return does not cut a line, so
// "a\rb\nc" has two. The emoji takes four bytes in UTF-8 and a surrogate pair in UTF-16, which
// exercises the joining and splitting of pairs.
const Body kBodies[] = {
    {"crlf", "[Localization]\r\nМова=UA\r\n", u"[Localization]\r\nМова=UA\r\n", "\r\n", 2},
    {"lf", "[Localization]\nМова=UA\n", u"[Localization]\nМова=UA\n", "\n", 2},
    {"mixed", "[A]\r\nk=1\nm=2\r\n", u"[A]\r\nk=1\nm=2\r\n", "\r\n", 3},
    {"no final newline", "[A]\nk=\xF0\x9F\x98\x80", u"[A]\nk=\U0001F600", "\n", 2},
    {"lone carriage return", "a\rb\nc", u"a\rb\nc", "\n", 2},
    {"no line feed", "x=1", u"x=1", "\r\n", 1},
    {"empty", "", u"", "\r\n", 0},
};

TEST(TextFile, RoundTripsEveryEncodingByteForByte) {
  for (const Body& body : kBodies) {
    const std::pair<TextEncoding, std::string> forms[] = {
        {TextEncoding::utf8, body.utf8},
        {TextEncoding::utf8_bom, "\xEF\xBB\xBF" + body.utf8},
        {TextEncoding::utf16le, utf16_bytes(body.utf16, true)},
        {TextEncoding::utf16be, utf16_bytes(body.utf16, false)},
    };
    for (const auto& [encoding, bytes] : forms) {
      SCOPED_TRACE(std::string(body.name) + " as encoding " + std::to_string(static_cast<int>(encoding)));
      TextFile file = decode_text_file(bytes);
      EXPECT_EQ(file.encoding, bytes.empty() ? TextEncoding::utf8 : encoding);
      EXPECT_EQ(file.newline, body.newline);
      EXPECT_EQ(file.lines.size(), body.lines);
      std::string joined;
      for (const std::string& line : file.lines) {
        // Holds for the empty body as well, which gives no lines rather than one empty line.
        EXPECT_FALSE(line.empty());
        joined += line;
      }
      // The joined lines are UTF-8 without the mark in all four forms; the mark survives only as
      // the encoding value.
      EXPECT_EQ(joined, body.utf8);
      EXPECT_EQ(encode_text_file(file), bytes);
    }
  }
}

TEST(TextFile, KeepsInvalidUtf8AndRepairsBrokenUtf16) {
  const std::string invalid = "\xEF\xBB\xBF[A]\r\nk=\xC3\x28\xFF\r\n";
  // C3 28 FF is not valid UTF-8, yet UTF-8 text is neither checked nor repaired, with the mark or,
  // in the next line, without it.
  EXPECT_EQ(encode_text_file(decode_text_file(invalid)), invalid);
  EXPECT_EQ(encode_text_file(decode_text_file(invalid.substr(3))), invalid.substr(3));

  // Two bytes of the UTF-8 mark are ordinary text. The explicit lengths keep the zero bytes inside
  // the strings. Five bytes starting with FF FE leave three, so "a" is read and the odd byte is
  // dropped. An unpaired surrogate, high or low, becomes U+FFFD, which is EF BF BD in UTF-8. The
  // last three rows therefore cannot be encoded back to their input.
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string text;
  } cases[] = {
      {"\xEF\xBB", TextEncoding::utf8, "\xEF\xBB"},
      {"\xEF\xBB\xBF", TextEncoding::utf8_bom, ""},
      {"\xFF\xFE", TextEncoding::utf16le, ""},
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       TextEncoding::utf16le, "a"},
      {std::string("\xFE\xFF\xD8\x00\x00z", 6), TextEncoding::utf16be, "\xEF\xBF\xBDz"},
      {std::string("\xFF\xFE\x00\xDC", 4), TextEncoding::utf16le, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    TextFile file = decode_text_file(c.bytes);
    EXPECT_EQ(file.encoding, c.encoding);
    std::string joined;
    for (const std::string& line : file.lines) joined += line;
    EXPECT_EQ(joined, c.text);
  }
}

TEST(TextFile, ReadsLineKeysAndTrimsOnlyAsciiSpace) {
  // An empty key and a missing one are different results: "=value" has an empty key, while a line
  // without "=" has none. In "a=b=c" the first "=" decides.
  struct Case {
    std::string_view line;
    std::optional<std::string_view> key;
  } cases[] = {
      {"  SpeechLanguage = PL\r\n", "SpeechLanguage"},
      {"=value\n", ""},
      {"a=b=c", "a"},
      {"\tno equals sign\n", std::nullopt},
      {"\vk=1", "\vk"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_line_key(c.line), c.key) << c.line;
  // Trimming from the right removes the line feed and then stops at the vertical tab.
  EXPECT_EQ(trim_text(" \t\f\r\nx\v\n"), "x\v");
  EXPECT_TRUE(is_blank_line(" \t\r\n"));
  EXPECT_FALSE(is_blank_line("\v\n"));
}

TEST(TextFile, FindsSectionsByTheFirstMatchingHeader) {
  // Nine lines, numbered 0 to 8, and the last one has no line end.
  TextFile file = decode_text_file("x\n[]\n[ Spaced ]\n  [localization]  \na=1\n\n[Localization]\nb=2\n[");
  EXPECT_EQ(find_ini_section(file, ""), (SectionRange{1, 2}));
  EXPECT_EQ(find_ini_section(file, " Spaced "), (SectionRange{2, 3}));
  EXPECT_EQ(find_ini_section(file, "Spaced"), std::nullopt);
  EXPECT_EQ(find_ini_section(file, "LOCALIZATION"), (SectionRange{3, 6}));
  // "[" alone is no header, so the second section runs to the end.
  EXPECT_EQ(find_ini_section(file, "Other"), std::nullopt);
  EXPECT_EQ(ensure_ini_section(file, "Other"), (SectionRange{9, 10}));
  // Appending the section at index 9 first had to end the old last line, using the file's own LF.
  EXPECT_EQ(file.lines[8], "[\n");
  EXPECT_EQ(file.lines[9], "[Other]\n");
}

TEST(TextFile, SetsIniValuesInPlace) {
  struct Op {
    std::string_view section, key, value;
  };
  // The operations of a row run in order on the same decoded file, so a later one sees the lines
  // added by an earlier one.
  struct Case {
    std::string_view name;
    std::string before;
    std::vector<Op> ops;
    std::string after;
  } cases[] = {
      {"empty file gets a section and a key line",
       "",
       {{"Localization", "SpeechLanguage", "UA"}},
       "[Localization]\r\nSpeechLanguage=UA\r\n"},
      {"a last line without line end gets one first", "[A]\r\nx=1", {{"A", "y", "2"}}, "[A]\r\nx=1\r\ny=2\r\n"},
      {"an LF file gets LF lines", "[A]\nx=1\n", {{"A", "y", "2"}, {"B", "z", "3"}}, "[A]\nx=1\ny=2\n[B]\nz=3\n"},
      {"a mixed file gets CRLF lines and rewritten lines keep their own end",
       "[A]\r\nk=1\nm=2\r\n",
       {{"A", "K", "5"}, {"A", "n", "6"}},
       "[A]\r\nK=5\nm=2\r\nn=6\r\n"},
      {"the example: rewrite, then insert after the last non-blank line",
       "[Localization]\r\n speechlanguage = PL\r\nTextLanguage=EN\r\n\r\n[Scripts]\r\n",
       {{"Localization", "SpeechLanguage", "UA"}, {"Localization", "RequestedTextLanguage", "UA"}},
       "[Localization]\r\nSpeechLanguage=UA\r\nTextLanguage=EN\r\nRequestedTextLanguage=UA\r\n\r\n[Scripts]\r\n"},
      {"a lower-case header is found and keeps its spelling",
       "[localization]\nA=1\n",
       {{"Localization", "B", "2"}},
       "[localization]\nA=1\nB=2\n"},
      {"every line of the key is rewritten, a bare key is no match",
       "[A]\nk=1\nk\n k = 2\n",
       {{"A", "k", "3"}},
       "[A]\nk=3\nk\nk=3\n"},
      {"a key only in a second section of the name is not found",
       "[A]\nx=1\n[A]\nk=1\n",
       {{"A", "k", "2"}},
       "[A]\nx=1\nk=2\n[A]\nk=1\n"},
      {"a section of blank lines gets the line after its header",
       "[A]\n\n  \n[B]\n",
       {{"A", "k", "1"}},
       "[A]\nk=1\n\n  \n[B]\n"},
      {"invalid bytes elsewhere stay", "[A]\nk=1\n\xFF\xC3\x28\n", {{"A", "k", "2"}}, "[A]\nk=2\n\xFF\xC3\x28\n"},
      {"an unchanged value rewrites to the same bytes", "[A]\r\nk=1\r\n", {{"A", "k", "1"}}, "[A]\r\nk=1\r\n"},
  };
  for (const Case& c : cases) {
    TextFile file = decode_text_file(c.before);
    // The section is looked up anew for each operation, so no range from before an insertion is
    // used again.
    for (const Op& op : c.ops) set_ini_values(file, op.section, op.key, op.value);
    EXPECT_EQ(encode_text_file(file), c.after) << c.name;
  }
}

TEST(TextFile, EditedUtf16StaysUtf16WithItsMark) {
  const std::string before = utf16_bytes(u"[Localization]\r\nSpeechLanguage=PL\r\nМова=так\r\n", true);
  TextFile file = decode_text_file(before);
  set_ini_values(file, "Localization", "SpeechLanguage", "UA");
  // The line in Cyrillic was not edited but still passes through UTF-8 and back, so this also
  // checks that the conversion loses nothing.
  EXPECT_EQ(encode_text_file(file), utf16_bytes(u"[Localization]\r\nSpeechLanguage=UA\r\nМова=так\r\n", true));

  TextFile big_endian = decode_text_file(utf16_bytes(u"[A]\n", false));
  set_ini_values(big_endian, "A", "k", "Ї");
  // The new value is handed over as UTF-8 and comes out as the big-endian unit 04 07.
  EXPECT_EQ(encode_text_file(big_endian), utf16_bytes(u"[A]\nk=Ї\n", false));
}

TEST(TextFile, InsertsAndReplacesLines) {
  TextFile file = decode_text_file("a\r\nb");
  // Index 2 is the end of the file. "b" has no line end yet and gets CR LF, the style found in the
  // first line.
  insert_text_line(file, 2, new_text_line(file, "c"));
  // At index 0 there is no line before the new one, so nothing else changes.
  insert_text_line(file, 0, new_text_line(file, "top"));
  EXPECT_EQ(encode_text_file(file), "top\r\na\r\nb\r\nc\r\n");
  EXPECT_EQ(replace_line_text("old\n", "new"), "new\n");
  EXPECT_EQ(replace_line_text("old\r\n", "new"), "new\r\n");
  EXPECT_EQ(replace_line_text("old", "new"), "new");
  EXPECT_EQ(ini_insert_index(decode_text_file("[A]\nk=1\n\n\n[B]\n"), SectionRange{0, 4}), 2u);
  // With blank content alone the search goes back to the line after the header and no further.
  EXPECT_EQ(ini_insert_index(decode_text_file("[A]\n\n"), SectionRange{0, 2}), 1u);
}

}  // namespace
}  // namespace zv
