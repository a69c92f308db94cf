/*
 * Checks assemble_file with real files, a local server and hand-made recipe documents. The fixture
 * holds one 20-byte game file and an entry for the 27 bytes to be built from it; a test serves
 * recipes, puts them in the entry, assembles, and then looks at the target, the request counts and
 * the progress counters. The request counts show which recipes were tried, and the counters start
 * at 100 of 1000, so wrong bookkeeping shows as a different number.
 */
#include "install/assembly.h"

#include <gtest/gtest.h>

#include "support/release_server.h"
#include "support/test_release.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The constant in the implementation has internal linkage, so the text is repeated here, and a
// change there must be made in both places.
const char kUnsupported[] =
    "Ця версія гри ще не підтримується бетою. Перевір цілісність файлів гри в Steam/GOG і спробуй ще раз.";

using testing::copy_op;
using testing::data_op;
using testing::le;
using testing::recipe_document;

// Puts the keys in another order than the format's description, so the reader must take them by
// name.
std::string header_json(std::uint64_t size, const std::string& sources, const std::string& sha256) {
  return R"({"sha256":")" + sha256 + R"(","size":)" + std::to_string(size) + R"(,"sources":[)" + sources + "]}";
}
// The game file both recipes read, and the file they build from it.
const std::string kGameFile = "0123456789abcdefghij";
// The size must equal kGameFile's length, because a source whose size differs is refused.
const std::string kSourceJson = R"({"path":"content/a.bundle","size":20})";
// Four bytes from offset 12 of the game file, three new bytes, then all twenty of the game file:
// 27 in total.
const std::string kBuilt = "cdef" "NEW" "0123456789abcdefghij";

class AssemblyTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    write("game/content/a.bundle", kGameFile);
    entry_.path = "content/built.bundle";
    entry_.size = kBuilt.size();
    entry_.sha256 = sha256_hex(kBuilt);
  }
  fs::path game() const { return root() / "game"; }
  fs::path staging() const { return root() / "staging"; }
  fs::path target() const { return staging() / "content/built.bundle"; }

  // A recipe served at /<name>, with the given document.
  Assemble serve(const std::string& name, const std::string& doc, std::vector<Source> sources = {{"content/a.bundle", 20}}) {
    // These sources go into the manifest's entry, apart from those in the document's header. A
    // test can thus make a recipe unusable before download while its document stays correct.
    return Assemble{server_.put("/" + name, doc), doc.size(), sha256_hex(doc), std::move(sources)};
  }
  // Padding is spaces after the header's JSON, where they have no meaning. The document grows and
  // gets another digest but builds the same file, which lets a test decide which recipe is tried
  // first. The empty data operation in the middle must change nothing.
  std::string good_document(const std::string& padding = "") {
    return recipe_document(header_json(kBuilt.size(), kSourceJson, sha256_hex(kBuilt)) + padding,
                    copy_op(0, 12, 4) + data_op("NEW") + data_op("") + copy_op(0, 0, 20));
  }
  Status assemble(ProgressTracker& tracker) {
    return assemble_file(*client_, game(), staging(), entry_, target(), tracker);
  }

  testing::ReleaseServer server_;
  std::shared_ptr<HttpClient> client_ = *HttpClient::create({});
  testing::ManualClock clock_;
  // The start is not zero, so a counter reset to 0 instead of to its earlier value is noticed.
  ProgressTracker tracker_{new_install_progress("voice", "v", "content/built.bundle", 100, 1000, phase::kDownload),
                           {}, clock_};
  FileEntry entry_;
};

TEST_F(AssemblyTest, TheSmallestUsableRecipeIsFetchedFirstAndAloneWhenItWorks) {
  const std::string small = good_document(), large = good_document(std::string(500, ' '));
  std::vector<InstallProgress> seen;
  tracker_.emit = [&](const InstallProgress& p) { seen.push_back(p); };
  // Listed largest first, so success depends on the sorting. "wrong-size" has the same good
  // document as "small" but claims 21 bytes for a 20-byte file, so it is left out without a
  // request.
  entry_.assemble = {serve("large", large), serve("wrong-size", small, {{"content/a.bundle", 21}}),
                     serve("small", small)};
  ASSERT_TRUE(assemble(tracker_).ok());
  EXPECT_EQ(slurp(target()), kBuilt);
  EXPECT_EQ(server_.requests("/small"), 1);
  EXPECT_EQ(server_.requests("/large"), 0);
  EXPECT_EQ(server_.requests("/wrong-size"), 0);
  // The 27 bytes built are not added, just the size of the document fetched.
  EXPECT_EQ(tracker_.progress.done_bytes, 100 + small.size());
  EXPECT_EQ(tracker_.progress.total_bytes, 1000u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().phase, "swap");
  EXPECT_EQ(seen.back().file, "content/built.bundle");
  // The last event came from the build, whose total is the entry's size; the 1000 was put back
  // afterwards without another event.
  EXPECT_EQ(seen.back().total_bytes, kBuilt.size());
  EXPECT_TRUE(fs::exists(staging() / ".dl" / entry_.assemble[2].sha256));  // left for the staging run to clear

  // Both documents are one byte long and need no sources, so the order given decides and "b" stays
  // first.
  EXPECT_EQ(select_recipes(game(), {serve("b", "2", {}), serve("a", "1", {})})[0].url, server_.url("/b"));
}

TEST_F(AssemblyTest, DamagedDocumentsAreDroppedAndTheNextRecipeTried) {
  const std::string header = header_json(kBuilt.size(), kSourceJson, sha256_hex(kBuilt));
  const std::string ops = copy_op(0, 12, 4) + data_op("NEW") + copy_op(0, 0, 20);
  std::string wrong_magic = recipe_document(header, ops);
  // Byte 6 is the first of the two zeros that end the magic, so a comparison that stopped at a
  // zero would miss this.
  wrong_magic[6] = '1';
  // Has kBuilt's length of 27 and differs in its last byte, so the size check passes and the
  // digest has to catch it.
  const std::string other = "cdef" "NEW" "0123456789abcdefghiX";
  struct Case {
    const char* name;
    std::string doc;
  } cases[] = {
      {"wrong magic", wrong_magic},
      {"header too long", std::string(kRecipeMagic) + le(kRecipeHeaderLimit + 1, 4) + header + ops},
      {"header not a recipe", recipe_document(R"({"size":27,"sources":[]})", ops)},
      {"source index out of range", recipe_document(header, copy_op(1, 0, 4) + ops)},
      {"copy one byte past the source", recipe_document(header, copy_op(0, 17, 4) + ops)},
      {"copy overflowing", recipe_document(header, copy_op(0, ~0ull, 2) + ops)},
      {"unknown operation", recipe_document(header, ops + "\x03")},
      {"ends inside an operation", recipe_document(header, ops.substr(0, ops.size() - 3))},
      {"writes more than the header says", recipe_document(header, ops + data_op("x"))},
      {"unsafe source path", recipe_document(header_json(kBuilt.size(), R"({"path":"../a.bundle","size":20})",
                                                  sha256_hex(kBuilt)), ops)},
      {"header digest differs", recipe_document(header_json(kBuilt.size(), kSourceJson, sha256_hex("x")), ops)},
      {"only the entry's digest differs",
       recipe_document(header_json(other.size(), kSourceJson, sha256_hex(other)), copy_op(0, 12, 4) + data_op("NEW") +
                                                                               copy_op(0, 0, 19) + data_op("X"))},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "bad" + std::to_string(++number);
    Assemble bad = serve(name, c.doc);
    // A hundred spaces make the good document the larger one, so it comes second and its success
    // proves that the run went on.
    Assemble good = serve("good", good_document(std::string(100, ' ')));
    entry_.assemble = {good, bad};  // the damaged one is smaller, so it goes first
    ASSERT_TRUE(assemble(tracker_).ok());
    EXPECT_EQ(slurp(target()), kBuilt);
    EXPECT_EQ(server_.requests("/" + name), 1);
    // A dropped recipe's document is deleted, unlike that of a recipe that worked.
    EXPECT_FALSE(fs::exists(staging() / ".dl" / bad.sha256));
    EXPECT_EQ(tracker_.progress.done_bytes, 100 + good.size);
    // The cases share one tracker, so the start value is put back for the next.
    tracker_.progress.done_bytes = 100;
  }
}

TEST_F(AssemblyTest, EdgeOperationsAreValid) {
  // A copy ending exactly at the source's end and an empty data operation.
  const std::string built = "ghij";
  entry_.size = built.size();
  entry_.sha256 = sha256_hex(built);
  // 16 + 4 is exactly the source's size of 20, and an empty data operation writes nothing, even as
  // the first or last one.
  entry_.assemble = {serve("edge", recipe_document(header_json(4, kSourceJson, sha256_hex(built)),
                                            data_op("") + copy_op(0, 16, 4) + data_op("")))};
  ASSERT_TRUE(assemble(tracker_).ok());
  EXPECT_EQ(slurp(target()), built);
}

TEST_F(AssemblyTest, FailuresLeaveNoTargetAndNameTheReason) {
  // Left by an earlier run, so the checks below show that failure removes an old target too.
  write("staging/content/built.bundle", "left over");
  // No recipe's game files are present: nothing is downloaded.
  entry_.assemble = {serve("a", good_document(), {{"content/a.bundle", 19}}), serve("b", good_document(), {{"none", 1}})};
  Status none = assemble(tracker_);
  EXPECT_EQ(none.error(), kUnsupported);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(server_.requests("/a") + server_.requests("/b"), 0);

  // Every recipe fails.
  entry_.assemble = {serve("bad", recipe_document(header_json(1, kSourceJson, "00"), data_op("x")))};
  EXPECT_EQ(assemble(tracker_).error(), kUnsupported);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(tracker_.progress.done_bytes, 100u);

  // A failed download ends the entry with its message; later recipes are not tried.
  Assemble missing = serve("missing", good_document());
  server_.fail_next("/missing", 404, 1);
  // The extra space makes "later" the larger document, so "missing" is tried first.
  entry_.assemble = {missing, serve("later", good_document(" "))};
  EXPECT_EQ(assemble(tracker_).error(), "Сервер завантаження відповів 404 Not Found для " + missing.url);
  EXPECT_EQ(server_.requests("/later"), 0);
  EXPECT_EQ(tracker_.progress.done_bytes, 100u);
}

TEST_F(AssemblyTest, AssemblingOverAHardLinkLeavesTheOtherLinkAlone) {
  const fs::path live = write("live/built.bundle", "live content");
  fs::create_directories(target().parent_path());
  // The target shares its data with the live file, so truncating and rewriting it in place would
  // change both. The build has to put a new file under the name.
  fs::create_hard_link(live, target());
  entry_.assemble = {serve("good", good_document())};
  ASSERT_TRUE(assemble(tracker_).ok());
  EXPECT_EQ(slurp(target()), kBuilt);
  EXPECT_EQ(slurp(live), "live content");
}

}  // namespace
}  // namespace zv
