/*
 * Pins down how a release manifest is read from JSON and which manifests are refused afterwards.
 * The reading tests pass text to read_manifest and compare either the resulting structures or the
 * exact fault with its position, including the limits on how much one document may hold. The
 * remaining tests build entries in memory and run the rules for build stamps, component folders,
 * links, file plans and sizes. Most are tables of cases in which an empty message stands for
 * success, so the order of the checks is tested through which message comes out.
 */
#include "release/manifest.h"

#include <gtest/gtest.h>

#include <limits>

namespace zv {
namespace {

// The largest size an entry can carry, used to show that sums neither wrap round nor lose the last
// unit.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The optional fields stay unset, so the entry has no way to be obtained until a test adds a url,
// parts, patches or a recipe.
FileEntry file(std::string path, std::uint64_t size, std::string sha256) {
  FileEntry entry;
  entry.path = std::move(path);
  entry.size = size;
  entry.sha256 = std::move(sha256);
  return entry;
}

// Folds both outcomes into one string, so a table can compare them with a single check; no fault
// message reads "accepted".
std::string fault_of(std::string_view text) {
  Result<Manifest> manifest = read_manifest(text);
  return manifest ? "accepted" : manifest.error();
}

// A fatal ASSERT cannot be used in a function that returns a value, so a failed read is recorded
// here and an empty manifest goes back to the caller, whose own checks then fail as well.
Manifest read_ok(std::string_view text) {
  Result<Manifest> manifest = read_manifest(text);
  EXPECT_TRUE(manifest.ok()) << text << ": " << (manifest ? "" : manifest.error());
  return manifest ? *manifest : Manifest{};
}

// A file entry with one of its fields written as `field`.
std::string with_file(std::string_view field) {
  // The text before the field takes 58 columns, which is what the positions in the tables build
  // on: `"requires":null` fills columns 59 to 73, and its fault is reported at 73.
  return R"({"version":"1","files":[{"path":"a","size":1,"sha256":"h",)" + std::string(field) + "}]}";
}

// Lines and columns count from 1, and an empty text is reported at column 0. A bad value is
// reported at its last character: the -1 of a size fills columns 44 and 45, and the fault is at
// 45. A missing field is noticed at the closing brace of its object, and a repeated one at the
// colon after the second key, column 25 here. Null is allowed for optional fields such as date,
// but not for lists, flags or required strings, even where leaving the field out is fine.
TEST(ManifestReading, RefusesFaultsWithTheirPosition) {
  struct Case {
    std::string text;
    std::string_view fault;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "expected value at line 1 column 1"},
      {R"({"version":"1"} {"version":"2"})", "trailing characters at line 1 column 17"},
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 25"},
      {"{\n\"date\":null}", "missing field `version` at line 2 column 12"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1","files":null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"version":"1","components":null})", "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"version":"1","changes":null})", "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"version":"1","force":null})", "invalid type: null, expected a boolean at line 1 column 27"},
      {R"({"version":"1","components":[{"id":"v","name":null,"dir":"d","version":"1","files":[]}]})",
       "invalid type: null, expected a string at line 1 column 50"},
      {R"({"version":"1","components":[{"id":"v","dir":"d","version":"1","files":null}]})",
       "invalid type: null, expected a sequence at line 1 column 75"},
      {R"({"version":"1","components":[{"id":"v","dir":"d","version":"1","size":null,"files":[]}]})",
       "invalid type: null, expected u64 at line 1 column 74"},
      {R"({"version":"1","components":[{"id":"v","dir":"d","version":"1"}]})",
       "missing field `files` at line 1 column 63"},
      {with_file(R"("requires":null)"), "invalid type: null, expected a sequence at line 1 column 73"},
      {with_file(R"("unless":null)"), "invalid type: null, expected a sequence at line 1 column 71"},
      {with_file(R"("assemble":"r")"),
       "invalid type: string \"r\", expected рецепт або масив рецептів at line 1 column 72"},
      {with_file(R"("assemble":7)"), "invalid type: integer `7`, expected рецепт або масив рецептів at line 1 column 70"},
      {with_file(R"("parts":[{"url":"u","size":1}])"), "missing field `sha256` at line 1 column 87"},
      {with_file(R"("patches":[["f","u",1]])"), "invalid length 3, expected struct Patch with 4 elements at line 1 column 80"},
      {with_file(R"("assemble":{"url":"u","size":1,"sha256":"h","sources":[{"path":"p"}]})"),
       "missing field `size` at line 1 column 125"},
      {R"({"version":"1","files":[{"path":"a","size":-1,"sha256":"h"}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 45"},
      {R"({"version":"1","files":[{"path":"a","size":1.0,"sha256":"h"}]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 46"},
      {R"({"version":"1","files":[{"path":"a","size":1e3,"sha256":"h"}]})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 46"},
      {R"({"version":"1","files":[{"path":"a","size":18446744073709551616,"sha256":"h"}]})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 63"},
      {R"(["1",null,null,null,[],[],[],null,null,false,"extra"])", "trailing characters at line 1 column 45"},
      {R"({"version":"1","components":[["v","n","d"]]})",
       "invalid length 3, expected struct Component with 7 elements at line 1 column 42"},
      {R"({"version":"1","files":[["a",1]]})", "invalid length 2, expected struct FileEntry with 11 elements at line 1 column 31"},
      {R"("1")", "invalid type: string \"1\", expected struct Manifest at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// Covers unknown keys at two levels, which are skipped whatever they hold, and fields in a
// different order from the positional form.
TEST(ManifestReading, ReadsEveryFieldAndItsDefault) {
  Manifest m = read_ok(R"({
    "unknown": {"nested": [1, null]}, "unknown": null,
    "version": "1.2", "date": "2026-11-08", "min_game": null, "min_launcher": "0.3.0",
    "changes": ["a", "b"], "channel": "beta", "build": "20261108-1405", "force": true,
    "components": [{
      "id": "voice", "dir": "modZornivel", "version": "1.2", "x": [],
      "files": [
        {"path": "a/b.bin", "size": 18446744073709551615, "sha256": "h1", "url": null, "parts": null,
         "patches": null, "assemble": null, "link": null, "from_game": null},
        {"path": "c", "size": 3, "sha256": "h2", "url": "https://u", "parts": [{"url": "p", "size": 3, "sha256": "h3"}],
         "patches": [{"from_sha256": "f", "url": "pu", "size": 9, "sha256": "ph"}], "from_game": "content/x",
         "assemble": {"url": "r", "size": 4, "sha256": "rh", "sources": [{"path": "s", "size": 5}]},
         "requires": ["q"], "unless": ["w"], "link": "content/content0/uapc.w3speech"},
        {"path": "d", "size": 0, "sha256": "h4", "assemble": [{"url": "r1", "size": 1, "sha256": "x"}, ["r2", 2, "y"]]}
      ]}]
  })");
  EXPECT_EQ(m.version, "1.2");
  EXPECT_EQ(m.date, "2026-11-08");
  EXPECT_EQ(m.min_game, std::nullopt);
  EXPECT_EQ(m.min_launcher, "0.3.0");
  // The document has no top-level `files`; the list is empty, and the component's files are not
  // copied into it.
  EXPECT_TRUE(m.files.empty());
  EXPECT_EQ(m.changes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.channel, "beta");
  EXPECT_EQ(m.build, "20261108-1405");
  EXPECT_TRUE(m.force);
  ASSERT_EQ(m.components.size(), 1u);
  const Component& c = m.components[0];
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(c.build, std::nullopt);
  ASSERT_EQ(c.files.size(), 3u);
  // The entry spells out its optional fields as null and must equal one where they were never set.
  // Its size is 2^64-1, which has to survive exactly and would not if it passed through a double.
  EXPECT_EQ(c.files[0], file("a/b.bin", kMax, "h1"));
  FileEntry full = file("c", 3, "h2");
  full.url = "https://u";
  full.parts = std::vector<Part>{{"p", 3, "h3"}};
  full.patches = std::vector<Patch>{{"f", "pu", 9, "ph"}};
  full.from_game = "content/x";
  full.assemble = {{"r", 4, "rh", {{"s", 5}}}};
  // The member has a trailing underscore because `requires` is a keyword since C++20; the JSON key
  // has none.
  full.requires_ = {"q"};
  full.unless = {"w"};
  full.link = "content/content0/uapc.w3speech";
  EXPECT_EQ(c.files[1], full);
  // One list mixes a recipe written as an object with one written as an array. Both leave out the
  // sources, which become an empty list.
  EXPECT_EQ(c.files[2].assemble, (std::vector<Assemble>{{"r1", 1, "x", {}}, {"r2", 2, "y", {}}}));
}

TEST(ManifestReading, PositionalRecordsMayEndBeforeDefaults) {
  // An array gives the fields by position: version, date, min_game, min_launcher, files,
  // components. It may stop once the rest have defaults, so the file entry ends after its url and
  // the component after its files, leaving out the build. Stopping earlier is a fault, as the
  // table above shows for a component of 3 elements.
  Manifest m = read_ok(R"(["1", null, "g", null, [["a", 5, "h", "u"]], [["v", "", "d", "2", 0, []]]])");
  EXPECT_EQ(m.version, "1");
  EXPECT_EQ(m.min_game, "g");
  EXPECT_FALSE(m.force);
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].url, "u");
  EXPECT_EQ(m.files[0].parts, std::nullopt);
  ASSERT_EQ(m.components.size(), 1u);
  EXPECT_EQ(m.components[0].dir, "d");
  EXPECT_EQ(m.components[0].build, std::nullopt);
  // Comparing whole structures also covers the fields that the checks above do not name.
  Manifest only_version;
  only_version.version = "1";
  EXPECT_EQ(read_ok(R"(["1"])"), only_version);
}

// `n` copies of `item`, comma-separated.
std::string repeated(std::string_view item, std::size_t n) {
  std::string out;
  // Room for a comma per item is one byte more than needed, since the first has none: three copies
  // of "a" take 5 bytes of the 6 reserved. The largest documents here are long enough for regrowth
  // to matter.
  out.reserve(n * (item.size() + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out;
}

// Each kind a manifest counts, at its limit and one past it; files and
// conditions split between two lists, as they are counted together.
TEST(ManifestReading, CountsEachKindOverTheWholeDocument) {
  const ManifestLimits& at = kManifestLimits;
  // The shortest entry that still has its required fields, to keep the documents at the file limit
  // small.
  const std::string entry = R"({"path":"a","size":0,"sha256":"","url":""})";
  struct Case {
    std::string_view what;
    std::size_t limit;
    // A plain function pointer, to which only lambdas without captures convert; that is why the
    // entry text is handed in as an argument.
    std::string (*document)(std::size_t n, const std::string& entry);
  } cases[] = {
      {"components", at.components,
       [](std::size_t n, const std::string&) {
         return R"({"version":"1","components":[)" + repeated(R"(["a","","a","1",0,[]])", n) + "]}";
       }},
      {"file entries", at.files,
       [](std::size_t n, const std::string& entry) {
         // Half the entries sit at the top level and the rest in a component, so at one past the
         // limit neither list is too long by itself. A counter kept for each list would accept the
         // document. Taking n - n / 2 for the second half keeps the total right for an odd n.
         return R"({"version":"1","files":[)" + repeated(entry, n / 2) +
                R"(],"components":[{"id":"a","dir":"a","version":"1","files":[)" + repeated(entry, n - n / 2) +
                "]}]}";
       }},
      {"parts", at.parts,
       [](std::size_t n, const std::string&) {
         return with_file(R"("parts":[)" + repeated(R"(["",0,""])", n) + "]");
       }},
      {"patches", at.patches,
       [](std::size_t n, const std::string&) {
         return with_file(R"("patches":[)" + repeated(R"(["","",0,""])", n) + "]");
       }},
      {"recipes", at.recipes,
       [](std::size_t n, const std::string&) {
         return with_file(R"("assemble":[)" + repeated(R"(["",0,""])", n) + "]");
       }},
      {"sources", at.sources,
       [](std::size_t n, const std::string&) {
         return with_file(R"("assemble":{"url":"","size":0,"sha256":"","sources":[)" + repeated(R"(["a",0])", n) +
                          "]}");
       }},
      {"requires and unless paths", at.conditions,
       [](std::size_t n, const std::string&) {
         // The same split between the two kinds of condition, which share one limit.
         return with_file(R"("requires":[)" + repeated(R"("a")", n / 2) + R"(],"unless":[)" +
                          repeated(R"("a")", n - n / 2) + "]");
       }},
      {"lines of changes", at.changes,
       [](std::size_t n, const std::string&) {
         return R"({"version":"1","changes":[)" + repeated(R"("")", n) + "]}";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fault_of(c.document(c.limit, entry)), "accepted");
    const std::string refused = "more than " + std::to_string(c.limit) + " " + std::string(c.what) + " at line 1 ";
    // The column depends on the kind being counted, so only the message up to the line number is
    // compared. The trailing space makes sure that the line is 1 and not a longer number starting
    // with 1.
    EXPECT_EQ(fault_of(c.document(c.limit + 1, entry)).substr(0, refused.size()), refused);
  }

  const std::string longest(at.change_bytes, 'x');
  EXPECT_EQ(fault_of(R"({"version":"1","changes":[")" + longest + R"("]})"), "accepted");
  // The text before the line of changes takes 27 columns, its opening quote included. The 4097
  // characters then fill columns 28 to 4124, and the closing quote at 4125 is where the fault is
  // reported.
  EXPECT_EQ(fault_of(R"({"version":"1","changes":[")" + longest + R"(x"]})"),
            "a line of changes longer than 4096 bytes at line 1 column 4125");
}

TEST(FilePlan, PartsElseTheUrlElseNothing) {
  FileEntry e = file("a", 7, "h");
  EXPECT_TRUE(file_parts(e).empty());
  // A list that is present but empty counts the same as no list: it gives nothing to download, and
  // further down it does not hide the url either.
  e.parts = std::vector<Part>{};
  EXPECT_TRUE(file_parts(e).empty());
  EXPECT_FALSE(is_downloadable(e));
  e.parts.reset();
  // What matters is that a url is set, not what it contains. The single part made from it takes
  // the size and hash of the whole file.
  e.url = "";
  EXPECT_EQ(file_parts(e), (std::vector<Part>{{"", 7, "h"}}));
  EXPECT_TRUE(is_downloadable(e));
  e.url = "u";
  e.parts = std::vector<Part>{};
  EXPECT_EQ(file_parts(e), (std::vector<Part>{{"u", 7, "h"}}));
  EXPECT_TRUE(is_downloadable(e));
  e.url.reset();
  e.parts = std::vector<Part>{{"p1", 3, "x"}, {"p2", 4, "y"}};
  EXPECT_EQ(file_parts(e), *e.parts);
  EXPECT_TRUE(is_downloadable(e));
}

// A stamp is eight digits, a hyphen and four digits. The digits are not checked as a date, so
// 99999999-9999 passes, while 2026110-81405 has the right length but its hyphen one place early. A
// missing build is fine, an empty one is not.
TEST(ManifestRules, BuildStamp) {
  struct Case {
    std::optional<std::string> build;
    bool valid;
  } cases[] = {
      {std::nullopt, true},       {"20261108-1405", true},   {"99999999-9999", true},
      {"20261108_1405", false},   {"2026110-81405", false},  {"20261108-14050", false},
      {"2026-11-08", false},      {"", false},               {"2026110a-1405", false},
  };
  for (const Case& c : cases) {
    Status result = validate_build(c.build);
    // Reading *c.build is sound because the branch is taken for invalid cases alone, and the case
    // without a build is a valid one.
    EXPECT_EQ(result.ok() ? "" : result.error(), c.valid ? "" : "Маніфест релізу пошкоджений: збірка " + *c.build)
        << c.build.value_or("(none)");
  }
}

// A folder name may hold ASCII letters, digits, hyphens and underscores, from 1 to 64 characters.
// Dots, slashes and spaces are refused, so a name cannot lead out of the folder it is joined to.
// The message gives the id and not the folder, and so ends after the colon and space when the id
// is empty.
TEST(ManifestRules, ComponentFolderAndId) {
  struct Case {
    std::string id;
    std::string dir;
    bool valid;
  } cases[] = {
      {"voice", "modZornivel_1-x", true},
      {"voice", std::string(64, 'a'), true},
      {"voice", std::string(65, 'a'), false},
      {"voice", "", false},
      {"voice", "mod Zornivel", false},
      {"voice", "modЗ", false},
      {"voice", "mod/x", false},
      {"voice", "..", false},
      {"", "modZornivel", false},
  };
  for (const Case& c : cases) {
    Component component;
    component.id = c.id;
    component.dir = c.dir;
    Status result = validate_component(component);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.valid ? "" : "Неправильний компонент у маніфесті: " + c.id)
        << c.dir;
  }
}

// The accepted form is content/content0/, two letters, then pc.w3speech. The two letters may be in
// either case, but en and pl are refused in both cases; the rest must match exactly, down to the
// slashes. For example, uapc.w3speech is "ua" plus the fixed ending, while pc.w3speech has no
// letters before it and u1pc.w3speech has a digit.
TEST(ManifestRules, LinksOnlyAddAVoiceBankOfAnotherLanguage) {
  struct Case {
    std::string_view link;
    bool valid;
  } cases[] = {
      {"content/content0/uapc.w3speech", true},
      {"content/content0/UApc.w3speech", true},
      {"content/content0/ENpc.w3speech", false},
      {"content/content0/Plpc.w3speech", false},
      {"content/content0/pc.w3speech", false},
      {"content/content0/u1pc.w3speech", false},
      {"Content/content0/uapc.w3speech", false},
      {"content/Content0/uapc.w3speech", false},
      {"content/content0/uapc.W3SPEECH", false},
      {R"(content\content0\uapc.w3speech)", false},
      {"content/content0/sub/uapc.w3speech", false},
      {"content/content0/../uapc.w3speech", false},
      {"content/content0/uapc.w3speech/", false},
      {"/content/content0/uapc.w3speech", false},
  };
  for (const Case& c : cases) {
    FileEntry e = file("a", 1, "h");
    // With a url the entry passes the other checks, so a refusal can come from the link alone.
    e.url = "u";
    e.link = std::string(c.link);
    Status result = validate_file_entries({e});
    EXPECT_EQ(result.ok() ? "" : result.error(), c.valid ? "" : "Небезпечний шлях у маніфесті: " + std::string(c.link))
        << c.link;
  }
}

// Each case usually breaks two rules at once and expects the message of the one checked first. The
// order within an entry is path, from_game, requires, unless, link, patches, recipes, and last
// whether the file can be obtained and its parts add up. Reordering the checks changes which fault
// a user is told about, and fails here.
TEST(ManifestRules, FirstFailingTestOfTheFirstFailingEntryWins) {
  FileEntry good = file("ok", 1, "h");
  good.url = "u";
  // Every case changes a fresh copy of the valid entry, so the faults of one do not leak into the
  // next.
  auto entry = [&](auto change) {
    FileEntry e = good;
    change(e);
    return e;
  };
  // Faulty through its size of 0 alone; the other fields are filled in.
  const Patch bad_patch{"f", "u", 0, "h"};
  const Assemble recipe{"r", 1, "rh", {}};
  struct Case {
    std::string_view what;
    std::vector<FileEntry> entries;
    std::string_view message;  // empty: valid
  } cases[] = {
      {"good", {good}, ""},
      {"unsafe path before everything",
       {entry([&](FileEntry& e) {
         e.path = "../a";
         e.from_game = "/g";
         e.url.reset();
       })},
       "Небезпечний шлях у маніфесті: ../a"},
      {"from_game before requires",
       {entry([](FileEntry& e) {
         e.from_game = "C:g";
         e.requires_ = {"/r"};
       })},
       "Небезпечний шлях у маніфесті: C:g"},
      {"requires before unless",
       {entry([](FileEntry& e) {
         e.requires_ = {"ok", "r/"};
         e.unless = {"/u"};
       })},
       "Небезпечний шлях у маніфесті: r/"},
      {"unless before link",
       {entry([](FileEntry& e) {
         e.unless = {"u//v"};
         e.link = "x";
       })},
       "Небезпечний шлях у маніфесті: u//v"},
      {"link before patches",
       {entry([&](FileEntry& e) {
         e.link = "content/content0/enpc.w3speech";
         e.patches = std::vector<Patch>{bad_patch};
       })},
       "Небезпечний шлях у маніфесті: content/content0/enpc.w3speech"},
      {"patch of size 0 despite a url",
       {entry([&](FileEntry& e) {
         // The first patch is sound, so the second has to be looked at too, and the broken recipe
         // set below must not be the one reported.
         e.patches = std::vector<Patch>{{"f", "u", 1, "h"}, bad_patch};
         e.assemble = {{"", 0, "", {}}};
       })},
       "Неправильний патч у маніфесті: ok"},
      {"patch without url", {entry([](FileEntry& e) { e.patches = std::vector<Patch>{{"f", "", 1, "h"}}; })},
       "Неправильний патч у маніфесті: ok"},
      {"recipe without sha256", {entry([](FileEntry& e) { e.assemble = {{"r", 1, "", {}}}; })},
       "Неправильний рецепт у маніфесті: ok"},
      {"recipe of size 0", {entry([](FileEntry& e) { e.assemble = {{"r", 0, "h", {}}}; })},
       "Неправильний рецепт у маніфесті: ok"},
      {"recipe sources checked after the recipe, before the next recipe",
       {entry([&](FileEntry& e) { e.assemble = {{"r", 1, "h", {{"ok", 1}, {"a/../b", 1}}}, {"", 0, "", {}}}; })},
       "Небезпечний шлях у маніфесті: a/../b"},
      {"second recipe's fault",
       {entry([&](FileEntry& e) { e.assemble = {recipe, {"", 1, "h", {}}}; })},
       "Неправильний рецепт у маніфесті: ok"},
      {"no way to obtain the file",
       {entry([](FileEntry& e) {
         // An empty list of parts gives no plan, and without patches or a recipe nothing else can
         // supply the 5 bytes.
         e.url.reset();
         e.size = 5;
         e.parts = std::vector<Part>{};
       })},
       "У маніфесті нема посилання на ok"},
      {"from_game without patches",
       {entry([](FileEntry& e) {
         // A source in the game is of use only together with a patch to apply to it, and an empty
         // list of patches counts as none.
         e.url.reset();
         e.from_game = "g";
         e.patches = std::vector<Patch>{};
       })},
       "У маніфесті нема посилання на ok"},
      {"patched from the game", {entry([](FileEntry& e) {
         e.url.reset();
         e.from_game = "g";
         e.patches = std::vector<Patch>{{"f", "u", 1, "h"}};
       })},
       ""},
      {"assembled without a plan: no size check", {entry([&](FileEntry& e) {
         // Neither a url nor parts are set, so there is no sum to hold against the size, and 99
         // passes beside a recipe of size 1.
         e.url.reset();
         e.size = 99;
         e.assemble = {recipe};
       })},
       ""},
      {"empty url is a one-part plan", {entry([](FileEntry& e) { e.url = ""; })}, ""},
      {"parts that do not add up",
       {entry([](FileEntry& e) {
         // The parts give 10 + 20 = 30, one short of the 31 stated.
         e.size = 31;
         e.parts = std::vector<Part>{{"a", 10, "x"}, {"b", 20, "y"}};
       })},
       "Розмір частин не збігається з розміром ok"},
      {"parts that add up", {entry([](FileEntry& e) {
         e.size = 30;
         e.parts = std::vector<Part>{{"a", 10, "x"}, {"b", 20, "y"}};
       })},
       ""},
      {"parts whose sum passes 2^64-1 do not wrap round",
       {entry([](FileEntry& e) {
         // In 64 bits 2^64-1 plus 2 wraps to 1, exactly the size stated, so a plain addition would
         // accept these parts.
         e.size = 1;
         e.parts = std::vector<Part>{{"a", kMax, "x"}, {"b", 2, "y"}};
       })},
       "Розмір частин не збігається з розміром ok"},
      {"parts of exactly 2^64-1", {entry([](FileEntry& e) {
         // The sum reaches the largest value without passing it, so a guard against overflow must
         // not refuse it.
         e.size = kMax;
         e.parts = std::vector<Part>{{"a", kMax - 1, "x"}, {"b", 1, "y"}};
       })},
       ""},
      {"the first failing entry wins",
       {good, entry([](FileEntry& e) { e.path = "b/"; }), entry([](FileEntry& e) { e.path = "/c"; })},
       "Небезпечний шлях у маніфесті: b/"},
  };
  for (const Case& c : cases) {
    Status result = validate_file_entries(c.entries);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.message) << c.what;
  }
}

// Too large a total stays at the maximum: with plain addition, the last case would come out as 1
// byte.
TEST(ManifestRules, TotalSizeStopsAtTheLargestSize) {
  EXPECT_EQ(total_size({}), 0u);
  EXPECT_EQ(total_size({file("a", 1, ""), file("b", 2, "")}), 3u);
  EXPECT_EQ(total_size({file("a", kMax, ""), file("b", 2, "")}), kMax);
}

}  // namespace
}  // namespace zv
