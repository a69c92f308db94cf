/*
 * Runs the piece download against a local server that misbehaves by script, and checks the Range
 * of each request, the pauses between attempts, the bytes on disk, the digest and the progress.
 * The bytes already in the file are what one attempt hands to the next, so tests seed a partial
 * file to choose where a download begins. Pauses go to a ManualClock given to the ProgressTracker,
 * which the tests read afterwards. The last tests cover the names of staged files and the cheap
 * check of a file against its manifest entry, on real files, links and a pipe.
 */
#include "install/download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <mutex>
#include <thread>

#include "support/links.h"
#include "support/release_server.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/wine.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Fault;

// The piece at /piece of a release server of its own, meeting the script, one
// fault per request, the last one repeating.
class PieceServer {
 public:
  PieceServer(std::string content, std::vector<Fault> script) {
    server_.put("/piece", std::move(content));
    server_.script("/piece", std::move(script), true);
  }
  std::string url() const { return server_.url("/piece"); }
  std::vector<std::string> ranges() { return server_.ranges("/piece"); }
  int connections() const { return server_.connections(); }

 private:
  testing::ReleaseServer server_;
};

// Repeatable bytes in which a misplaced block shows. The product alone would repeat every 256
// bytes; the shifted index changes each such run, so byte 0 is 0 while byte 256 is 1.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return bytes;
}

std::shared_ptr<HttpClient> client_with_read_timeout(std::chrono::seconds timeout) {
  HttpClient::Options options;
  options.read_timeout = timeout;
  return *HttpClient::create(options);
}

class DownloadTest : public testing::TempHome {
 protected:
  // The short timeout ends the stalled body soon; that case waits on a real socket, which the
  // manual clock does not speed up.
  std::shared_ptr<HttpClient> client_ = client_with_read_timeout(1s);
};

// Whole seconds in the milliseconds that ManualClock's pauses are compared in.
std::vector<std::chrono::milliseconds> seconds(std::initializer_list<int> values) {
  std::vector<std::chrono::milliseconds> out;
  for (int v : values) out.push_back(std::chrono::seconds(v));
  return out;
}

TEST_F(DownloadTest, OnePieceAgainstEveryServerBehaviour) {
  constexpr std::size_t kSize = 300'000;
  const std::string content = pattern(kSize);
  // Twenty attempts leave nineteen pauses, as the last failure returns at once. By min(3n + 2, 30)
  // they run 2, 5, 8 up to 29 for n = 9, and stay at 30 from n = 10.
  const std::vector<std::chrono::milliseconds> all_pauses =
      seconds({2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 30, 30, 30, 30, 30, 30, 30, 30, 30});
  // 300,000 * 4 / 10 is 120,000, so the resumed request must ask for `bytes=120000-`.
  const std::string forty = std::to_string(kSize * 4 / 10);
  // Whether a retry pauses and whether it resumes depend on the failure. A wrong digest, or a 200
  // answer to a range, cuts the piece away and asks again at once without a Range. A short, cut or
  // stalled body keeps its bytes and resumes behind them after a pause. A 5xx answer pauses too,
  // while a 404 ends the download.
  struct Case {
    const char* name;
    std::size_t present;  // bytes of the piece already in the file
    std::vector<Fault> script;
    std::vector<std::string> ranges;  // Range header of each request made
    std::vector<std::chrono::milliseconds> pauses;
    std::string error;  // with URL for the piece's address; empty for success
  } cases[] = {
      {"complete piece", kSize, {}, {}, {}, ""},
      {"40% present resumes", kSize * 4 / 10, {{Fault::kServe}}, {"bytes=" + forty + "-"}, {}, ""},
      {"200 to a range starts over at once", kSize * 4 / 10, {{Fault::kIgnoreRange}, {Fault::kServe}},
       {"bytes=" + forty + "-", ""}, {}, ""},
      {"404 ends at once", 0, {{Fault::kStatus, 404}}, {""}, {}, "Сервер завантаження відповів 404 Not Found для URL"},
      {"503 twice, then served", 0, {{Fault::kStatus, 503}, {Fault::kStatus, 503}, {Fault::kServe}}, {"", "", ""},
       seconds({2, 5}), ""},
      {"503 every time", 0, {{Fault::kStatus, 503}}, std::vector<std::string>(20, ""), all_pauses,
       "Сервер завантаження відповів 503 Service Unavailable для URL"},
      {"bad digest every time", 0, {{Fault::kCorrupt}}, std::vector<std::string>(20, ""), {},
       "Не вдалося завантажити URL без помилок, спробуй ще раз"},
      {"bad digest once", 0, {{Fault::kCorrupt}, {Fault::kServe}}, {"", ""}, {}, ""},
      {"long body", 0, {{Fault::kLong, 5000}}, {""}, {}, ""},
      {"short body resumes", 0, {{Fault::kShort, 100'000}, {Fault::kServe}}, {"", "bytes=100000-"}, seconds({2}), ""},
      {"cut body resumes", 0, {{Fault::kCut, 70'000}, {Fault::kServe}}, {"", "bytes=70000-"}, seconds({2}), ""},
      // Wine's WinHTTP, when a read ends a chunk, reads on to the next chunk's
      // head and, when that stalls, may fail the read without the bytes it
      // had given: there the resume starts up to one of its 8 KiB pieces
      // earlier, as the bytes happened to arrive (checked below).
      {"stalled body resumes", 0, {{Fault::kStall, 65'536}, {Fault::kServe}}, {"", "bytes=65536-"}, seconds({2}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script turns into a 500 for every request, so a complete piece that still asked the
    // server would show up in the ranges and pauses.
    PieceServer server(content, c.script.empty() ? std::vector<Fault>{{Fault::kStatus, 500}} : c.script);
    // The four bytes of HEAD stand for an earlier part of the file. The piece starts at offset 4,
    // and cutting it away must leave them in place.
    const fs::path path = write(std::string("piece-") + c.name, "HEAD" + content.substr(0, c.present));
    testing::ManualClock clock;
    // Seven bytes count as done beforehand, so success must end at 300,007, whether the piece's
    // bytes were received or read back from the file.
    ProgressTracker tracker(new_install_progress("voice", "v", "f", 7, 7 + kSize, phase::kDownload), {}, clock);
    platform::File file;
    ASSERT_FALSE(file.open_update(path));
    Sha256 whole;
    // With four bytes already fed, the piece and the whole file need separate digests; this takes
    // the path where one_digest_ is false.
    whole.update("HEAD");
    const Part piece{server.url(), kSize, sha256_hex(content)};

    Status status = download_file(*client_, file, 4, piece, whole, tracker);
    file.close();

    if (testing::under_wine() && std::string_view(c.name) == "stalled body resumes") {
      const std::vector<std::string> ranges = server.ranges();
      ASSERT_EQ(ranges.size(), 2u);
      ASSERT_TRUE(ranges[1].starts_with("bytes=") && ranges[1].ends_with("-")) << ranges[1];
      // Skips the six characters of `bytes=`; stoul stops at the closing dash. Starts from 57,344
      // to 65,536 are accepted.
      const std::size_t from = std::stoul(ranges[1].substr(6));
      EXPECT_GE(from, 65'536u - 8'192u) << ranges[1];
      EXPECT_LE(from, 65'536u) << ranges[1];
    } else {
      EXPECT_EQ(server.ranges(), c.ranges);
    }
    EXPECT_EQ(clock.pauses, c.pauses);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(slurp(path), "HEAD" + content);
      EXPECT_EQ(whole.hex(), sha256_hex("HEAD" + content));
      EXPECT_EQ(tracker.progress.done_bytes, 7 + kSize);
    } else {
      ASSERT_FALSE(status.ok());
      std::string expected = c.error;
      // The address is known only once the server runs, so the table holds the word URL in its
      // place.
      expected.replace(expected.find("URL"), 3, server.url());
      EXPECT_EQ(status.error(), expected);
      // Taking off the 4 bytes of HEAD leaves the piece's bytes still on disk. After a bad digest
      // every time the file is HEAD alone, so the bound is 7 + 4 - 4 = 7.
      EXPECT_LE(tracker.progress.done_bytes, 7 + fs::file_size(path) - 4);  // never counts bytes cut away
    }
  }
}

// The 4,000 bytes found in the file reach the bar through count_on_bar, which leaves
// transferred_bytes alone; only take() raises that, by the 6,000 received. Counting both as speed
// would make a resumed download look faster than it is.
TEST_F(DownloadTest, OnlyReceivedBytesCountAsSpeed) {
  const std::string content = pattern(10'000);
  PieceServer server(content, {{Fault::kServe}});
  const fs::path path = write("piece", content.substr(0, 4000));
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 10'000, phase::kDownload), {}, clock);
  platform::File file;
  ASSERT_FALSE(file.open_update(path));
  Sha256 whole;
  ASSERT_TRUE(download_file(*client_, file, 0, {server.url(), 10'000, sha256_hex(content)}, whole, tracker).ok());
  EXPECT_EQ(tracker.progress.done_bytes, 10'000u);
  EXPECT_EQ(tracker.transferred_bytes, 6000u);
}

// A piece read to its end leaves the connection fit for the next request,
// also when the server sends a little more than the piece.
TEST_F(DownloadTest, PiecesOneAfterAnotherRideOneConnection) {
  const std::string content = pattern(100'000);
  // The 5,000 extra bytes are below kSurplusBytes (65,536), so take() reads and drops them and the
  // body ends cleanly. Refusing them would cut the connection and cost the third piece a new one.
  PieceServer server(content, {{Fault::kServe}, {Fault::kLong, 5000}, {Fault::kServe}});
  testing::ManualClock clock;
  for (int i = 0; i < 3; ++i) {
    const fs::path path = write("piece" + std::to_string(i), "");
    ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 100'000, phase::kDownload), {}, clock);
    platform::File file;
    ASSERT_FALSE(file.open_update(path));
    Sha256 whole;
    ASSERT_TRUE(download_file(*client_, file, 0, {server.url(), 100'000, sha256_hex(content)}, whole, tracker).ok());
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(DownloadTest, NoServerIsRetriedThenReportedWithTheClientsText) {
  std::string url;
  {
    // Lives only in this block: the address is kept while the server behind it goes, so nothing
    // answers there.
    testing::LoopbackServer gone;
    url = gone.url("/piece");
  }
  const fs::path path = write("piece", "");
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 10, phase::kDownload), {}, clock);
  platform::File file;
  ASSERT_FALSE(file.open_update(path));
  Sha256 whole;
  Status status = download_file(*client_, file, 0, {url, 10, sha256_hex("0123456789")}, whole, tracker);
  ASSERT_FALSE(status.ok());
  // Only the beginning is compared, as the rest of the text is the client's own account of the
  // failure.
  EXPECT_EQ(status.error().rfind("Немає зв'язку з сервером завантаження: error sending request for url (" + url, 0), 0u)
      << status.error();
  // The twentieth attempt reports its failure without a pause.
  EXPECT_EQ(clock.pauses.size(), 19u);
}

TEST_F(DownloadTest, PartsShareOneWholeFileDigestThatRetriesNeverFeedTwice) {
  const std::string content = pattern(200'000);
  const std::string first = content.substr(0, 120'000), second = content.substr(120'000);
  PieceServer one(first, {{Fault::kServe}});
  // The first request brings 30,000 bytes, the second resumes there with corrupt ones. The digest
  // then fails, the file is cut back to 120,000 and the third request asks for the whole piece.
  // Each attempt starts from the snapshot of `whole` taken after the first piece, so none of the
  // failed bytes stay in it.
  PieceServer two(second, {{Fault::kCut, 30'000}, {Fault::kCorrupt}, {Fault::kServe}});
  const fs::path path = write("file", "");
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 200'000, phase::kDownload), {}, clock);
  platform::File file;
  ASSERT_FALSE(file.open_update(path));
  Sha256 whole;
  ASSERT_TRUE(download_file(*client_, file, 0, {one.url(), first.size(), sha256_hex(first)}, whole, tracker).ok());
  ASSERT_TRUE(
      download_file(*client_, file, first.size(), {two.url(), second.size(), sha256_hex(second)}, whole, tracker).ok());
  EXPECT_EQ(two.ranges(), (std::vector<std::string>{"", "bytes=30000-", ""}));
  EXPECT_EQ(whole.hex(), sha256_hex(content));
  EXPECT_EQ(tracker.progress.done_bytes, 200'000u);
  file.close();
  EXPECT_EQ(slurp(path), content);
}

// Before the file's first byte one digest serves the piece and the whole
// file; after retries the whole file's state holds the piece once and can
// take the next one.
TEST_F(DownloadTest, AFirstPieceHandsItsDigestToTheWholeFile) {
  const std::string content = pattern(150'000);
  // The second attempt reads back the 40,000 bytes and then fails its digest. As piece_hash_
  // starts anew on each attempt and is copied to `whole` only when it matches, `whole` ends at
  // 150,000 bytes and not more.
  PieceServer server(content, {{Fault::kCut, 40'000}, {Fault::kCorrupt}, {Fault::kServe}});
  const fs::path path = write("file", "");
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 150'000, phase::kDownload), {}, clock);
  platform::File file;
  ASSERT_FALSE(file.open_update(path));
  Sha256 whole;
  ASSERT_TRUE(
      download_file(*client_, file, 0, {server.url(), content.size(), sha256_hex(content)}, whole, tracker).ok());
  EXPECT_EQ(whole.hex(), sha256_hex(content));
  EXPECT_EQ(whole.size(), content.size());
  // hex() has just been called, so this also shows that asking for the digest leaves the state
  // open to further bytes.
  whole.update("next");
  EXPECT_EQ(whole.hex(), sha256_hex(content + "next"));
}

TEST_F(DownloadTest, AHardLinkedPartialFileLeavesItsOtherLinkUntouched) {
  const std::string content = pattern(50'000);
  PieceServer server(content, {{Fault::kServe}});
  // The file holds 20,000 right bytes and 10 wrong ones, and the length alone cannot tell them
  // apart. The first request therefore resumes at 20,010, the digest fails, and the piece is
  // fetched again from its start.
  const fs::path live = write("live/file.bin", content.substr(0, 20'000) + "stale tail");
  const fs::path staged = root() / "staged.bin";
  fs::create_hard_link(live, staged);
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 50'000, phase::kDownload), {}, clock);
  auto done = download_to_file(*client_, staged, server.url(), sha256_hex(content), content.size(), tracker);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(slurp(staged), content);
  EXPECT_EQ(slurp(live), content.substr(0, 20'000) + "stale tail");
  // A single link left means the staged name now has a file of its own. Were the two still one
  // file, cutting and writing the staged copy would change the live one.
  EXPECT_EQ(link_count(live), 1u);
}

TEST_F(DownloadTest, DownloadToFileMakesFoldersAndCutsWhatFollowsThePiece) {
  const std::string content = pattern(5000);
  PieceServer server(content, {{Fault::kStatus, 500}});  // must not be asked
  // Of the 5,010 bytes the first 5,000 are read back and match, so no request is made.
  // download_file leaves the 10 behind them, and download_to_file cuts the file to its size.
  const fs::path path = write("a/b/c.bin", content + "junk after");
  testing::ManualClock clock;
  ProgressTracker tracker(new_install_progress("voice", "v", "f", 0, 5000, phase::kDownload), {}, clock);
  auto done = download_to_file(*client_, path, server.url(), sha256_hex(content), content.size(), tracker);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(slurp(path), content);
  EXPECT_TRUE(server.ranges().empty());

  PieceServer fresh(content, {{Fault::kServe}});
  auto created = download_to_file(*client_, root() / "new/dir/d.bin", fresh.url(), sha256_hex(content), 5000, tracker);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(slurp(root() / "new/dir/d.bin"), content);

  // A plain file where the parent folder should be makes create_folders_above fail, before the
  // target is opened or the server asked.
  write("blocked", "a file where a folder should be");
  auto blocked = download_to_file(*client_, root() / "blocked/x.bin", fresh.url(), sha256_hex(content), 5000, tracker);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Не вдалося створити теку: ", 0), 0u) << blocked.error();
}

TEST(DownloadNamesTest, DlFileNamesKeepTheKeysHexDigits) {
  EXPECT_EQ(dl_file_path("S", "AB12-zz"), fs::path("S") / ".dl" / "AB12");
  EXPECT_EQ(dl_file_path("S", "xyz"), fs::path("S") / ".dl" / "part");
  // Dots and slashes are dropped with the other characters that are not hexadecimal digits, so a
  // key cannot lead out of `.dl`; of `etc` the e and the c remain.
  EXPECT_EQ(dl_file_path("S", "../../etc"), fs::path("S") / ".dl" / "ec");
  EXPECT_EQ(download_pause(0), 2s);
  EXPECT_EQ(download_pause(9), 29s);
  // 3 * 10 + 2 would be 32, so this is the first pause the limit shortens.
  EXPECT_EQ(download_pause(10), 30s);
}

std::string upper(std::string text) {
  // The cast matters where char is signed: toupper is undefined for negative values other than
  // EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

FileEntry entry_of(std::string path, std::uint64_t size, std::string sha256) {
  FileEntry entry;
  entry.path = std::move(path);
  entry.size = size;
  entry.sha256 = std::move(sha256);
  return entry;
}

class FileMatchesEntryTest : public testing::TempHome {};

TEST_F(FileMatchesEntryTest, SizeDecidesFromOneMebibyteAndTheDigestBelow) {
  // One byte below kHashedMatchLimit and exactly at it: the smaller file is hashed, the bigger one
  // is judged by size alone.
  const std::string small = pattern(1'048'575), big = pattern(1'048'576);
  std::string small_wrong = small, big_wrong = big;
  // One flipped bit keeps the size and changes the digest. The small file is refused for it, while
  // the big one still matches.
  small_wrong[10] ^= 1;
  big_wrong[10] ^= 1;
  fs::create_directories(root() / "folder");
  struct Case {
    const char* name;
    std::string content;  // of the file on disk; empty name: a folder
    std::uint64_t size;
    std::string digest;
    bool expected;
  } cases[] = {
      {"small", small, small.size(), sha256_hex(small), true},
      {"small-upper", small, small.size(), upper(sha256_hex(small)), true},
      {"small-wrong", small_wrong, small.size(), sha256_hex(small), false},
      {"big-wrong", big_wrong, big.size(), sha256_hex(big), true},
      {"other-size", small, small.size() + 1, sha256_hex(small), false},
  };
  for (const Case& c : cases) {
    const fs::path file = write(c.name, c.content);
    EXPECT_EQ(file_matches_entry(root(), file, entry_of(c.name, c.size, c.digest)), c.expected) << c.name;
  }
  EXPECT_FALSE(file_matches_entry(root(), root() / "folder", entry_of("folder", 0, "")));
  // The entry describes an empty file correctly, so the refusal can come only from the file not
  // being there.
  EXPECT_FALSE(file_matches_entry(root(), root() / "missing", entry_of("missing", 0, sha256_hex(""))));
}

// Only a regular file reached through no link is the entry's: a link to the
// very bytes is not, and a pipe is refused at once, never waited on.
TEST_F(FileMatchesEntryTest, ALinkOrAPipeIsNeverTheEntrysFile) {
  const std::string bytes = "the entry's bytes";
  write("copy/file", bytes);
  fs::create_directories(root() / "copy/sub");
  if (testing::make_symbolic_link(root() / "copy/file", root() / "copy/linked") &&
      testing::make_symbolic_link(root() / "copy", root() / "copy/sub/folder", true)) {
    // The first path ends in a link, the second passes through a linked folder. Size and digest
    // are right for both, so the link alone is the reason to refuse them.
    for (const char* path : {"copy/linked", "copy/sub/folder/file"}) {
      EXPECT_FALSE(file_matches_entry(root() / "copy", root() / path, entry_of(path, bytes.size(), sha256_hex(bytes))))
          << path;
    }
  }
  EXPECT_TRUE(
      file_matches_entry(root() / "copy", root() / "copy/file", entry_of("file", bytes.size(), sha256_hex(bytes))));
#ifndef _WIN32
  // Opening a pipe to read normally blocks until a writer comes, and none does here: a check that
  // waited would hang the test.
  ASSERT_EQ(::mkfifo((root() / "copy/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(file_matches_entry(root() / "copy", root() / "copy/pipe", entry_of("pipe", 0, sha256_hex(""))));
#endif
}

}  // namespace
}  // namespace zv
