/*
 * Checks the request answers against a small table built in memory and, in the last test, against
 * the embedded page. compress() packs the bodies, TestTable lays them out as slots over one blob,
 * and page_table() shares one such table between tests. Most expectations go through
 * answer_file_request; policy writing and Brotli decoding are also tested directly.
 */
#include "app/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/app_config.h"

namespace zv {
namespace {

constexpr std::string_view kOrigin = "zornivel://localhost";

std::string compress(std::string_view bytes) {
  // size goes in as the buffer's capacity and comes back as the packed length, hence the resize
  // below.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the build step builds the embedded one.
class TestTable {
 public:
  // Lays the bodies end to end in blob_, then places each path in the slot its hash selects.
  // table_ ends up pointing into blob_ and the slots at the strings in paths_, so these members
  // must stay unchanged, and the object in place, while the table is in use.
  explicit TestTable(std::map<std::string, std::string> stored) {
    std::vector<std::string_view> paths;
    for (const auto& [path, body] : stored) {
      paths_.push_back(path);
      // The blob's length before the append is where this body starts: bodies of 10 and 5 bytes
      // get the offsets 0 and 10.
      offsets_.push_back(static_cast<std::uint32_t>(blob_.size()));
      blob_ += body;
      sizes_.push_back(static_cast<std::uint32_t>(body.size()));
    }
    // The views are taken once paths_ is full; taken in the loop above, they could dangle when the
    // vector grows and moves its strings.
    for (const std::string& p : paths_) paths.push_back(p);
    // Ends as a power of two at least twice the number of paths, so that hash & (count - 1) is a
    // valid index. Ten paths need 20 and get 32 slots.
    std::size_t count = 1;
    while (count < paths_.size() * 2) count *= 2;
    table_.seed = perfect_hash_seed(paths, count);
    // A null path marks an empty slot; the embedded table's test skips slots by the same mark.
    slots_.assign(count, AssetSlot{nullptr, 0, 0});
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      // There is no probing, so the seed must keep the paths apart: two paths on one slot would
      // leave just the later one.
      slots_[asset_hash(paths_[i], table_.seed) & (count - 1)] = {paths_[i].c_str(), offsets_[i], sizes_[i]};
    }
    table_.slots = slots_;
    table_.blob = reinterpret_cast<const unsigned char*>(blob_.data());
    table_.entries = paths_.size();
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::uint32_t> offsets_, sizes_;
  std::string blob_;
  std::vector<AssetSlot> slots_;
  AssetTable table_;
};

const std::string kPage = "<!doctype html><title>page</title>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kWoff2 = "wOF2 font bytes";

// Built on first use and kept for later tests. "/broken.js" is stored uncompressed, so its lookup
// succeeds and its decompression fails; "logo.dat" holds PNG bytes under an extension without a
// type of its own.
const TestTable& page_table() {
  static const TestTable table({
      {"/index.html", compress(kPage)},
      {"/assets/index-abc.js", compress("console.log(1)")},
      {"/assets/index-abc.css", compress("body{}")},
      {"/assets/logo.dat", compress(kPng)},
      {"/assets/face.woff2", compress(kWoff2)},
      {"/assets/face.woff", compress("wOFFbytes")},
      {"/docs/index.html", compress("<p>docs</p>")},
      {"/about.html", compress("<p>about</p>")},
      {"/a b.css", compress("p{}")},
      {"/broken.js", "not brotli at all"},
  });
  return table;
}

TEST(PageFiles, AnswersPathsAndFallbacks) {
  struct Case {
    std::string url;
    std::string key;
    std::string type;
  };
  // Key and type are separate columns because they can disagree: "missing-123.js" is answered by
  // the page but keeps text/javascript, the type of the requested extension.
  const std::vector<Case> cases = {
      {"zornivel://localhost", "/index.html", "text/html"},
      {"zornivel://localhost/", "/index.html", "text/html"},
      {"zornivel://localhost/index", "/index.html", "text/html"},
      {"zornivel://localhost/index.html?x=1", "/index.html", "text/html"},
      {"zornivel://localhost/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"zornivel://localhost/assets/index-abc.js?v=2#top", "/assets/index-abc.js", "text/javascript"},
      {"zornivel://localhost/assets/index-abc.css#x", "/assets/index-abc.css", "text/css"},
      {"zornivel://localhost/about", "/about.html", "text/html"},
      {"zornivel://localhost/docs/", "/docs/index.html", "text/html"},
      {"zornivel://localhost/a%20b.css", "/a b.css", "text/css"},
      // Unknown names, broken bodies and other origins receive the page.
      {"zornivel://localhost/settings", "/index.html", "text/html"},
      {"zornivel://localhost/assets/missing-123.js", "/index.html", "text/javascript"},
      {"zornivel://localhost/broken.js", "/index.html", "text/javascript"},
      {"https://example.com/assets/index-abc.js", "/index.html", "text/html"},
      {"zornivel://localhost/%ff%fe", "/index.html", "text/html"},
      // Signatures win over names.
      {"zornivel://localhost/assets/logo.dat", "/assets/logo.dat", "image/png"},
      {"zornivel://localhost/assets/face.woff2", "/assets/face.woff2", "application/font-woff"},
      {"zornivel://localhost/assets/face.woff", "/assets/face.woff", "application/font-woff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FileAnswer answer = answer_file_request(page_table().table(), c.url, kOrigin, kContentPolicy);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.key, c.key);
    EXPECT_EQ(answer.content_type, c.type);
    if (c.key == "/index.html") {
      EXPECT_EQ(answer.body, kPage);
    }
  }
}

TEST(PageFiles, OnlyHtmlCarriesThePolicyAndEveryAnswerTheOrigin) {
  // Gives the first header of that name, or nothing, so an absent header differs from an empty
  // one.
  auto header = [](const FileAnswer& a, std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : a.headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  };
  const TestTable& t = page_table();
  FileAnswer html = answer_file_request(t.table(), "zornivel://localhost/", kOrigin, kContentPolicy);
  // Holds because policy_header leaves kContentPolicy unchanged, which
  // PolicyIsWrittenBackDirectiveByDirective checks on its own.
  EXPECT_EQ(header(html, "Content-Security-Policy"), std::string(kContentPolicy));
  EXPECT_EQ(header(html, "Access-Control-Allow-Origin"), std::string(kOrigin));
  for (std::string url : {"/assets/index-abc.js", "/assets/index-abc.css", "/assets/face.woff2", "/assets/logo.dat"}) {
    FileAnswer a = answer_file_request(t.table(), std::string(kOrigin) + url, kOrigin, kContentPolicy);
    EXPECT_FALSE(header(a, "Content-Security-Policy")) << url;
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), std::string(kOrigin)) << url;
  }
  FileAnswer no_policy = answer_file_request(t.table(), "zornivel://localhost/", kOrigin, "");
  EXPECT_FALSE(header(no_policy, "Content-Security-Policy"));
}

TEST(PageFiles, WithoutThePageNothingIsFound) {
  // The table is not empty, yet none of the four candidate keys for "other.js" is in it, so the
  // search runs through to the 404.
  TestTable empty({{"/app.js", compress("x")}});
  FileAnswer a = answer_file_request(empty.table(), "zornivel://localhost/other.js", kOrigin, kContentPolicy);
  EXPECT_EQ(a.status, 404);
  EXPECT_TRUE(a.body.empty());
}

TEST(PageFiles, PolicyIsWrittenBackDirectiveByDirective) {
  // Pins the length, so an edit of the policy that changes it has to be repeated here.
  EXPECT_EQ(kContentPolicy.size(), 150u);
  EXPECT_EQ(policy_header(kContentPolicy), kContentPolicy);
  // Runs of blanks shrink to one space, and the empty directive between ";;" and the blank one
  // after the last ";" disappear without leaving a separator.
  EXPECT_EQ(policy_header("  default-src   'self' ;;img-src  data:  https: ; "),
            "default-src 'self'; img-src data: https:");
}

TEST(PageFiles, DecompressesWholeStreamsOnly) {
  // Gives more than 77,000 digits, so the decoder has to empty its 4096-byte buffer many times.
  std::string large;
  for (int i = 0; i < 20000; ++i) large += std::to_string(i * 7919 % 10007);
  std::string packed = compress(large);
  EXPECT_EQ(brotli_decompress(packed), large);
  EXPECT_EQ(brotli_decompress(packed), large);  // nothing cached between answers
  // Half a stream ends with the decoder asking for more input; the next case ends well but leaves
  // four bytes unread. Both must give nothing.
  EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(brotli_decompress(packed + "tail"));
  EXPECT_FALSE(brotli_decompress("garbage"));
}

TEST(PageFiles, EmbeddedPageIsAPerfectHashTableHoldingThePage) {
  const AssetTable& page = embedded_page();
  // Without entries the loop below would check nothing and still pass.
  ASSERT_GT(page.entries, 0u);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < page.slots.size(); ++i) {
    const AssetSlot& slot = page.slots[i];
    if (slot.path == nullptr) continue;
    ++seen;
    SCOPED_TRACE(slot.path);
    EXPECT_EQ(std::string_view(slot.path).front(), '/');
    // The path must sit exactly where its hash points. The mask works as a modulus only when the
    // number of slots is a power of two.
    EXPECT_EQ(asset_hash(slot.path, page.seed) & (page.slots.size() - 1), i);
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(page.find(slot.path));
    EXPECT_TRUE(brotli_decompress(*page.find(slot.path)));
  }
  EXPECT_EQ(seen, page.entries);
  FileAnswer index = answer_file_request(page, "zornivel://localhost/", kOrigin, kContentPolicy);
  EXPECT_EQ(index.key, "/index.html");
  EXPECT_NE(index.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace zv
