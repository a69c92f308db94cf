/*
 * Runs `obtain_staged_file` against a temporary game folder, a local release server and a manual
 * clock, and checks which source it picks and what it leaves behind. The fixture builds a game
 * bank, a live bank and the wanted bank, and serves one patch from each starting point. Tests then
 * change the entry, the stamp or the files on disk and call `obtain`. The staged bytes, error
 * text, request counts and progress reports together show the path taken, since several sources
 * could yield the same file.
 */
#include "install/sources.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "install/hash_cache.h"
#include "install/patch.h"
#include "support/release_server.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/voice_bank.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::make_bank;
using testing::make_patch;

// Expected when no patch starts from the game file's digest, when the game file is gone, and when
// assembly lacks an input.
const char kUnsupported[] =
    "Ця версія гри ще не підтримується бетою. Перевір цілісність файлів гри в Steam/GOG і спробуй ще раз.";
const std::string kPath = "content/uapc.w3speech";
const std::string kFromGame = "content/content0/plpc.w3speech";

// Line 1's speech replaced in place by the given four bytes.
std::string speech_patch(const std::string& wave) {
  return make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})", wave);
}

class SourcesTest : public testing::TempHome {
 protected:
  // The banks come first, because the stamp, the patches and the entry all take digests or sizes
  // from them.
  void SetUp() override {
    TempHome::SetUp();
    game_bank_ = make_bank({{1, "AAAA", "aa"}, {2, "BBBB", "bb"}});
    old_bank_ = patched(game_bank_, speech_patch("OLD1"));
    new_bank_ = patched(game_bank_, speech_patch("NEW2"));
    write("game/" + kFromGame, game_bank_);
    write("game/mods/modZornivel/" + kPath, old_bank_);
    places_ = {root() / "game", root() / "game/mods_off/modZornivel.new", root() / "game/mods/modZornivel"};
    // `obtain_staged_file` expects the staged file's folder to exist already.
    fs::create_directories(staged().parent_path());
    stamp_.version = "1.0";
    stamp_.files[kPath] = sha256_hex(old_bank_);
    stamp_.sizes[kPath] = old_bank_.size();
    // Both patches carry the same bytes and differ in starting digest and URL, so the server's
    // request counts tell which one was chosen.
    live_patch_ = serve_patch("live", sha256_hex(old_bank_), speech_patch("NEW2"));
    game_patch_ = serve_patch("game", sha256_hex(game_bank_), speech_patch("NEW2"));
    entry_.path = kPath;
    entry_.size = new_bank_.size();
    entry_.sha256 = sha256_hex(new_bank_);
    entry_.from_game = kFromGame;
    // Tests rely on this order: index 0 is the live copy's patch, and `pop_back` drops the game
    // file's.
    entry_.patches = std::vector<Patch>{live_patch_, game_patch_};
    tracker_.emit = [this](const InstallProgress& p) { seen_.push_back(p); };
  }

  // The patch is applied in place to a scratch file, which is then read back. The scratch names
  // are reused by each call, so the result is returned as a string, not a path.
  std::string patched(const std::string& bank, const std::string& patch) {
    const fs::path b = write("scratch.bank", bank), p = write("scratch.patch", patch);
    EXPECT_TRUE(apply_bank_patch(p, b, nullptr).ok());
    return slurp(b);
  }
  // The size and digest recorded are those of the patch bytes themselves. A patch that builds the
  // wrong file therefore still downloads correctly, and fails only when its result is checked.
  Patch serve_patch(const std::string& name, const std::string& from, const std::string& bytes) {
    return Patch{from, server_.put("/" + name, bytes), bytes.size(), sha256_hex(bytes)};
  }
  fs::path staged() const { return root() / "game/mods_off/modZornivel.new" / kPath; }
  // The folders are opened anew for each call, since tests change the disk between calls. The
  // share of 777 is unrelated to any file's size, so a bar at 1777 shows that the estimate was
  // added, not the bytes transferred.
  Status obtain(const Stamp* stamp) {
    platform::TreeBeneath folders(places_.root());
    return obtain_staged_file(*client_, places_, stamp, entry_, staged(), 777, tracker_, folders);
  }
  // Looks through the reports gathered since `seen_` was last cleared, not just the latest.
  bool saw_phase(std::string_view phase) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const InstallProgress& p) { return p.phase == phase; });
  }

  std::string game_bank_, old_bank_, new_bank_;
  StagingPlaces places_;
  Stamp stamp_;
  Patch live_patch_, game_patch_;
  FileEntry entry_;
  testing::ReleaseServer server_;
  std::shared_ptr<HttpClient> client_ = *HttpClient::create({});
  testing::ManualClock clock_;
  // Starts at 1000 of 5000 bytes, as if earlier files were done: success must end at 1777, and
  // failure must return to 1000. `clock_` has to be declared above, because this initializer uses
  // it.
  ProgressTracker tracker_{new_install_progress("voice", "v", kPath, 1000, 5000, phase::kDownload), {}, clock_};
  std::vector<InstallProgress> seen_;
};

TEST_F(SourcesTest, AnIntactLiveCopyIsPatchedWithoutReadingTheGameFile) {
  // With the game file gone, success can come only from the live copy.
  fs::remove(root() / "game" / kFromGame);
  ASSERT_TRUE(obtain(&stamp_).ok());
  EXPECT_EQ(slurp(staged()), new_bank_);
  EXPECT_EQ(slurp(root() / "game/mods/modZornivel" / kPath), old_bank_);  // the live copy stays
  EXPECT_EQ(server_.requests("/live"), 1);
  EXPECT_EQ(server_.requests("/game"), 0);
  EXPECT_EQ(tracker_.progress.done_bytes, 1000u + 777);
  EXPECT_TRUE(saw_phase("patch"));
  // No hash cache means no game file was hashed on the way.
  EXPECT_FALSE(fs::exists(hash_cache_path(root() / "game")));
}

TEST_F(SourcesTest, TheGameFileIsUsedWhenTheLiveCopyCannotServe) {
  struct Case {
    const char* name;
    bool stamp;                 // the live copy has a stamp
    std::uint64_t stamp_size;   // size it records
    bool failing_live_patch;    // the live patch builds the wrong file
    std::string log;            // line on standard error
  } cases[] = {
      {"no stamp", false, 0, false, ""},
      {"recorded size differs", true, 1, false, ""},
      {"live patch fails", true, 0, true,
       "[launcher] патч content/uapc.w3speech від живої копії не вдався, беремо файл гри: "
       "контрольна сума після патча не збігається\n"},
  };
  // The failing case must stay last: it replaces the live patch in `entry_`, and nothing puts the
  // good one back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(staged());
    // Clears what the previous case downloaded, so that each case starts without a kept patch.
    fs::remove_all(places_.staging / ".dl");
    // Zero stands for the live file's true size, so only the second case records a wrong one.
    stamp_.sizes[kPath] = c.stamp_size ? c.stamp_size : old_bank_.size();
    if (c.failing_live_patch) {
      (*entry_.patches)[0] = serve_patch("live-bad", sha256_hex(old_bank_), speech_patch("BAD3"));
    }
    tracker_.progress.done_bytes = 1000;
    ::testing::internal::CaptureStderr();
    Status status = obtain(c.stamp ? &stamp_ : nullptr);
    // A live copy that is passed over leaves no log line; only a patch that was tried and failed
    // does.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(slurp(staged()), new_bank_);
    EXPECT_EQ(tracker_.progress.done_bytes, 1000u + 777);
  }
  // The bad patch has its own URL, so zero here shows that the first two cases never fetched the
  // live patch.
  EXPECT_EQ(server_.requests("/live"), 0);
}

TEST_F(SourcesTest, AFailedLivePatchFallsBackToTheDownloadOrFails) {
  (*entry_.patches)[0] = serve_patch("live-bad", sha256_hex(old_bank_), speech_patch("BAD3"));
  // Without the game file and its patch, the live patch is the only source left, and its own error
  // is the one returned.
  entry_.from_game.reset();
  entry_.patches->pop_back();

  Status no_other = obtain(&stamp_);
  EXPECT_EQ(no_other.error(), "контрольна сума після патча не збігається");
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_EQ(tracker_.progress.done_bytes, 1000u);

  // With a URL the same patch failure is only logged, and the whole file is fetched instead.
  entry_.url = server_.put("/whole", new_bank_);
  ::testing::internal::CaptureStderr();
  Status downloaded = obtain(&stamp_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[launcher] патч content/uapc.w3speech не вдався, качаємо файл повністю: "
            "контрольна сума після патча не збігається\n");
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(slurp(staged()), new_bank_);
}

TEST_F(SourcesTest, GameFilesAreHashedOnceAndTheirDigestCached) {
  ASSERT_TRUE(obtain(nullptr).ok());
  EXPECT_EQ(slurp(staged()), new_bank_);
  auto check = std::find_if(seen_.begin(), seen_.end(), [](const InstallProgress& p) { return p.phase == "check"; });
  ASSERT_NE(check, seen_.end());
  EXPECT_EQ(check->file, kFromGame);
  // While the game file is hashed, the reports count that file's bytes; the overall total of 5000
  // is back afterwards.
  EXPECT_EQ(check->total_bytes, game_bank_.size());
  EXPECT_TRUE(saw_phase("verify"));
  EXPECT_EQ(tracker_.progress.done_bytes, 1000u + 777);
  EXPECT_EQ(tracker_.progress.total_bytes, 5000u);
  HashCache cache = load_hash_cache(root() / "game");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.begin()->second, sha256_hex(game_bank_));
  // `rfind` from position 0 is a prefix test: the key begins with path and size, and the part
  // after the second bar is left unchecked.
  EXPECT_EQ(cache.begin()->first.rfind(kFromGame + "|" + std::to_string(game_bank_.size()) + "|", 0), 0u);

  // Forgets the first run's reports, so a "check" phase seen below could only come from the
  // second.
  seen_.clear();
  fs::remove(staged());
  ASSERT_TRUE(obtain(nullptr).ok());
  EXPECT_FALSE(saw_phase("check"));
}

TEST_F(SourcesTest, TheCacheIsWrittenAtOnceEvenWhenThePatchThenFails) {
  server_.fail_next("/game", 404, 1);
  Status status = obtain(nullptr);
  EXPECT_EQ(status.error(), "Сервер завантаження відповів 404 Not Found для " + game_patch_.url);
  EXPECT_FALSE(fs::exists(staged()));
  // The digest outlives the failed download, so hashing a large game file need not be repeated on
  // the next try.
  EXPECT_EQ(load_hash_cache(root() / "game").size(), 1u);
  EXPECT_EQ(tracker_.progress.done_bytes, 1000u);
}

TEST_F(SourcesTest, AGameVersionWithoutPatchIsRefusedWithoutTouchingTheStagedFile) {
  // ZZZZ in place of AAAA gives a digest that neither patch starts from.
  write("game/" + kFromGame, make_bank({{1, "ZZZZ", "aa"}, {2, "BBBB", "bb"}}));
  write("game/mods_off/modZornivel.new/" + kPath, "previous");
  entry_.url = server_.put("/whole", new_bank_);  // never used: the game-file patch is final
  EXPECT_EQ(obtain(nullptr).error(), kUnsupported);
  EXPECT_EQ(slurp(staged()), "previous");
  EXPECT_EQ(server_.requests("/whole"), 0);

  fs::remove(root() / "game" / kFromGame);
  EXPECT_EQ(obtain(nullptr).error(), kUnsupported);
}

TEST_F(SourcesTest, AStaleCachedDigestIsForgottenWhenThePatchedFileFailsItsCheck) {
  // A time of whole seconds, which std::filesystem sets back exactly on every
  // system (on Windows it reads and sets times to the second).
  const fs::path bank = root() / "game" / kFromGame;
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(bank));
  fs::last_write_time(bank, time);
  ASSERT_TRUE(obtain(nullptr).ok());  // caches the digest of the game bank
  // The game file changes without a change of size or time.
  write("game/" + kFromGame, make_bank({{1, "AAAA", "ab"}, {2, "BBBB", "bb"}}));
  // Writing the file moved its time, so it is put back: with "ab" as long as "aa", the cached
  // digest still seems to apply.
  fs::last_write_time(bank, time);
  fs::remove(staged());
  tracker_.progress.done_bytes = 1000;

  // The stale digest selects the game patch, which replaces AAAA but leaves "ab" where the wanted
  // bank has "aa", so the result fails its check. The cache entry must go too, or every retry
  // would repeat the same failure.
  Status status = obtain(nullptr);
  EXPECT_EQ(status.error(), "Контрольна сума content/uapc.w3speech не збігається, спробуй ще раз");
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_TRUE(load_hash_cache(root() / "game").empty());
  EXPECT_EQ(tracker_.progress.done_bytes, 1000u);
}

TEST_F(SourcesTest, DownloadsResumeAcrossRunsAndAreCheckedWhole) {
  const std::string content(300'000, 'c');
  // An empty entry drops the patches and the game file, leaving the parts as the only source.
  entry_ = FileEntry();
  entry_.path = "video/intro.bk2";
  entry_.size = content.size();
  entry_.sha256 = sha256_hex(content);
  std::vector<Part> parts;
  for (int i = 0; i < 3; ++i) {
    const std::string piece = content.substr(i * 100'000, 100'000);
    parts.push_back({server_.put("/part" + std::to_string(i), piece), piece.size(), sha256_hex(piece)});
  }
  entry_.parts = parts;
  // Part 0 arrives and part 1 gets a single 404, so the first run stops at 100,000 of 300,000
  // bytes.
  server_.fail_next("/part1", 404, 1);
  Status first = obtain(nullptr);
  EXPECT_EQ(first.error(), "Сервер завантаження відповів 404 Not Found для " + parts[1].url);
  EXPECT_EQ(fs::file_size(staged()), 100'000u);  // kept for resuming

  ASSERT_TRUE(obtain(nullptr).ok());
  EXPECT_EQ(slurp(staged()), content);
  EXPECT_EQ(server_.requests("/part0"), 1);  // read back from the file, not fetched again
  // One request was the 404, the other the successful retry.
  EXPECT_EQ(server_.requests("/part1"), 2);
  EXPECT_EQ(server_.requests("/part2"), 1);

  entry_.sha256 = sha256_hex("something else");  // every part matches, the whole does not
  Status whole = obtain(nullptr);
  EXPECT_EQ(whole.error(), "Контрольна сума video/intro.bk2 не збігається, спробуй ще раз");
  // Unlike an interrupted download, a complete file with the wrong digest is not kept for
  // resuming.
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(SourcesTest, AssemblyIsFinalAndAnEntryWithoutSourcesFails) {
  entry_ = FileEntry();
  entry_.path = "x.bin";
  entry_.size = 3;
  entry_.sha256 = sha256_hex("abc");
  EXPECT_EQ(obtain(nullptr).error(), "У маніфесті нема посилання на x.bin");

  entry_.url = server_.put("/x", "abc");
  // The recipe needs missing.bin, which the game folder lacks. The working URL is there to show
  // that a failed assembly does not fall back to the download.
  entry_.assemble = {Assemble{server_.url("/recipe"), 10, "00", {{"missing.bin", 1}}}};
  EXPECT_EQ(obtain(nullptr).error(), kUnsupported);
  EXPECT_EQ(server_.requests("/x"), 0);
}

}  // namespace
}  // namespace zv
