/*
 * Checks the verification of installed copies against their stamps, on real files in a temporary
 * home. The fixture writes copies whose stamps match their files; a test then alters the files or
 * the stamp so that they disagree in a known way, and checks both copies in one call, voice first.
 * Progress records gather in `events`, where the closing record of each copy can be read.
 */
#include "install/verify.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/sha256.h"
#include "platform/facility.h"
#include "platform/files.h"
#include "release/stamp.h"
#include "support/temp_home.h"
#ifndef _WIN32
#include "support/pipe_at_open.h"
#endif
#include "support/unreadable_file.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string ascii_upper_hex(std::string digest) {
  // The cast is needed because std::toupper is undefined for negative values other than EOF.
  // Digits pass through unchanged.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

class VerifyTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    game = root() / "game";
  }
  // Digests and sizes come from the same bytes that are written, so a fresh copy agrees with its
  // stamp. An empty map still writes a stamp, so the copy counts as installed with nothing to
  // check.
  void install(const std::string& dir, const std::map<std::string, std::string>& files) {
    Stamp stamp;
    stamp.component = dir == "modZornivel" ? "voice" : "video";
    stamp.version = "1.0";
    for (const auto& [path, bytes] : files) {
      write("game/mods/" + dir + "/" + path, bytes);
      stamp.files[path] = sha256_hex(bytes);
      stamp.sizes[path] = bytes.size();
    }
    ASSERT_FALSE(write_stamp(game / "mods" / dir, stamp));
  }
  // Rewrites the stamp alone and leaves the files as they are. The copy must have been installed
  // first, because the stamp read is dereferenced unchecked.
  void edit_stamp(const std::string& dir, const std::function<void(Stamp&)>& change) {
    Stamp stamp = *read_mod_stamp(game, dir);
    change(stamp);
    ASSERT_FALSE(write_stamp(game / "mods" / dir, stamp));
  }
  Result<VerifyResult> verify() {
    return verify_installed_files({{"modZornivel", "Озвучка гри"}, {"modZornivelVideo", "Озвучка відеороликів"}},
                                  game, [this](const InstallProgress& p) { events.push_back(p); });
  }

  fs::path game;
  // Needs no lock although files are hashed on several threads: the sink is called on the thread
  // that called verify().
  std::vector<InstallProgress> events;
};

TEST_F(VerifyTest, ReportsBadAndMissingFilesCopyByCopyInStampOrder) {
  install("modZornivel", {{"b.txt", "bee"}, {"a.txt", "ay"}, {"dir/c.txt", "sea"}, {"d.txt", "dee"}, {"e.txt", "e"}});
  install("modZornivelVideo", {{"v.usm", "video"}, {"w.usm", "double"}});
  write("game/mods/modZornivel/b.txt", "BEE");              // one byte changed, same size
  fs::remove(game / "mods/modZornivel/a.txt");
  fs::create_directories(game / "mods/modZornivel/a.txt");  // a folder where a file was
  fs::remove(game / "mods/modZornivel/dir/c.txt");
  edit_stamp("modZornivel", [](Stamp& s) {
    s.sizes["d.txt"] = 999;                                     // a size the file does not have
    s.files["e.txt"] = ascii_upper_hex(s.files["e.txt"]);       // a digest in upper case
    s.files["../../outside.txt"] = sha256_hex("x");             // a path that leaves the copy
  });
  write("outside.txt", "x");
  fs::remove(game / "mods/modZornivelVideo/w.usm");

  Result<VerifyResult> result = verify();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->ok);
  // Each hashed file counts, whether good or bad. d.txt passes in spite of its wrong recorded
  // size, because only digests are compared, and e.txt passes because the case of the hex digits
  // does not matter.
  EXPECT_EQ(result->checked, 4u) << "b, d, e and v";
  EXPECT_EQ(result->bad, std::vector<std::string>{"Озвучка гри: b.txt"});
  EXPECT_EQ(result->missing, (std::vector<std::string>{"Озвучка гри: ../../outside.txt", "Озвучка гри: a.txt",
                                                       "Озвучка гри: dir/c.txt", "Озвучка відеороликів: w.usm"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().phase, "verified");
  EXPECT_EQ(events.back().component, "video");
  // Only v.usm is left in the second copy, and its content "video" is 5 bytes; the removed w.usm
  // adds nothing to the total.
  EXPECT_EQ(events.back().done_bytes, 5u);
  EXPECT_EQ(events.back().total_bytes, 5u);
  // rfind limited to position 0 is a prefix test, so this also fixes the order of the fields.
  EXPECT_EQ(json::compact(verify_result_to_json(*result)).rfind(R"({"ok":false,"checked":4,"bad":[)", 0), 0u);
}

#ifndef _WIN32
using testing::PipeAtOpen;

TEST_F(VerifyTest, AFileSwappedForAPipeAsItIsHashedEndsTheCheckAtOnce) {
  install("modZornivel", {{"a.txt", "ay"}, {"b.txt", "bee"}});
  install("modZornivelVideo", {{"v.usm", "video"}});
  PipeAtOpen race(game / "mods/modZornivel/b.txt");
  platform::ScopedFacility<platform::FileRaces> use(race);
  Result<VerifyResult> result = verify();
  // Without this, a failure with another cause could pass for the one under test.
  ASSERT_TRUE(race.swapped);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Не вдалося прочитати b.txt: ")) << result.error();
}
#endif

TEST_F(VerifyTest, AnEmptyStampChecksNothingAndIsFine) {
  install("modZornivel", {});
  install("modZornivelVideo", {});
  Result<VerifyResult> result = verify();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->checked, 0u);
  // One closing record for each copy; with no file to wait for, no `verify` record comes before
  // it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, "verified");
  EXPECT_EQ(events[0].total_bytes, 0u);
}

TEST_F(VerifyTest, AFileThatCannotBeReadEndsTheWholeCheck) {
  install("modZornivel", {{"a.txt", "changed later"}, {"z.bin", "z"}});
  // a.txt would be reported as bad, but the read error on z.bin replaces the whole result, so that
  // finding is not returned.
  write("game/mods/modZornivel/a.txt", "CHANGED LATER");
  {
    testing::UnreadableFile unreadable(game / "mods/modZornivel/z.bin");
    Result<VerifyResult> result = verify();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Не вдалося прочитати z.bin: ", 0), 0u) << result.error();
  }

  fs::remove_all(game / "mods/modZornivel");
  Result<CopyCheck> gone = verify_copy(game, "modZornivel", "Озвучка гри", {});
  EXPECT_EQ(gone.error(), "Мод не встановлено лаунчером, перевіряти нема з чим");
}

}  // namespace
}  // namespace zv
