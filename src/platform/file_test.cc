#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/facility.h"
#include "platform/files.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public zv::testing::TempHome {};

// Every way of changing a file leaves the content seen through its other hard
// links as it was.
TEST_F(FileTest, ChangesNeverReachAnotherHardLink) {
  struct Case {
    const char* name;
    std::error_code (*change)(File&, const fs::path&);
    std::string expected;
  } cases[] = {
      {"write",
       [](File& f, const fs::path& p) {
         if (auto ec = f.open_update(p)) return ec;
         if (auto ec = f.seek(2)) return ec;
         return f.write_all("XY", 2);
       },
       "liXY content"},
      {"length",
       [](File& f, const fs::path& p) {
         if (auto ec = f.open_update(p)) return ec;
         return f.set_length(4);
       },
       "live"},
      {"existing",
       [](File& f, const fs::path& p) {
         if (auto ec = f.open_existing(p)) return ec;
         return f.write_all("Z", 1);
       },
       "Zive content"},
      {"empty",
       [](File& f, const fs::path& p) {
         if (auto ec = f.create_empty(p)) return ec;
         return f.write_all("new", 3);
       },
       "new"},
  };
  for (const Case& c : cases) {
    fs::path live = write(std::string("live-") + c.name, "live content");
    fs::path staged = root() / (std::string("staged-") + c.name);
    fs::create_hard_link(live, staged);
    File file;
    ASSERT_FALSE(c.change(file, staged)) << c.name;
    ASSERT_FALSE(file.close());
    EXPECT_EQ(slurp(live), "live content") << c.name;
    EXPECT_EQ(slurp(staged), c.expected) << c.name;
    EXPECT_EQ(link_count(live), 1u) << c.name;
    EXPECT_FALSE(fs::exists(root() / (std::string("staged-") + c.name + ".zornivel-private"))) << c.name;
  }
}

// Plants a link to the player's file at the first new file's name, just
// before it is made, as a racing process would.
class PlantAtCreate : public FileRaces {
 public:
  PlantAtCreate(fs::path victim, bool hard) : victim_(std::move(victim)), hard_(hard) {}
  void creating(const fs::path& file) override {
    if (!planted.empty()) return;
    planted = file;
    if (hard_) {
      fs::create_hard_link(victim_, file);
    } else if (!zv::testing::make_symbolic_link(victim_, file)) {
      linked = false;
    }
  }
  fs::path planted;
  bool linked = true;

 private:
  fs::path victim_;
  bool hard_;
};

// Every new file the engine makes (a private copy before a change, the
// temporary of a whole-file write or of a copy) is made anew: a link planted
// at its name as it is made, hard or symbolic, takes only the name, and the
// file it leads to keeps its bytes.
TEST_F(FileTest, ALinkPlantedAtANewFilesNameNeverLetsItsTargetBeWritten) {
  struct Case {
    const char* name;
    std::error_code (*make)(const fs::path& folder);
    const char* file;  // what the operation writes, below the folder
    const char* bytes;
  } cases[] = {
      {"private copy",
       [](const fs::path& folder) {
         fs::create_hard_link(folder / "live", folder / "staged");
         File file;
         if (auto ec = file.open_existing(folder / "staged", folder)) return ec;
         if (auto ec = file.write_all("Z", 1)) return ec;
         return file.close();
       },
       "staged", "Zive content"},
      {"whole-file write",
       [](const fs::path& folder) { return write_file_beneath(folder, folder / "config.json", "new bytes"); },
       "config.json", "new bytes"},
      {"copy", [](const fs::path& folder) { return copy_file_via_temp(folder / "live", folder / "copied"); }, "copied",
       "live content"},
  };
  for (const bool hard : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hard ? ", a hard link" : ", a symbolic link"));
      const fs::path folder = root() / (std::string(c.name) + (hard ? " hard" : " symbolic"));
      write(folder / "live", "live content");
      const fs::path victim = write(folder.string() + " player/victim.txt", "the player's");
      PlantAtCreate race(victim, hard);
      {
        ScopedFacility<FileRaces> use(race);
        ASSERT_FALSE(c.make(folder));
      }
      if (!race.linked) GTEST_SKIP() << "this system makes no symbolic link here";
      EXPECT_FALSE(race.planted.empty());
      EXPECT_EQ(slurp(victim), "the player's");
      EXPECT_EQ(link_count(victim), hard ? 2u : 1u) << "the planted link is left as it was";
      EXPECT_EQ(entry_type(folder / c.file), fs::file_type::regular);
      EXPECT_EQ(slurp(folder / c.file), c.bytes);
      EXPECT_EQ(slurp(folder / "live"), "live content");
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
      EXPECT_EQ(entries, 3u) << "`live`, the file and the planted link: no temporary is left";
    }
  }
}

TEST_F(FileTest, ReadsExactlyOrReportsTheEarlyEnd) {
  File file;
  ASSERT_FALSE(file.open_read(write("f", "abc")));
  char buffer[4];
  EXPECT_EQ(file.read_exact(buffer, 4), early_end_of_file());
  EXPECT_EQ(early_end_of_file().message(), "failed to fill whole buffer");
  FileInfo info;
  ASSERT_FALSE(file_info(root() / "f", info));
  EXPECT_EQ(info.type, fs::file_type::regular);
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(info.link_count, 1u);
  EXPECT_TRUE(file_info(root() / "none", info));
  EXPECT_TRUE(file.open_existing(root() / "none"));
  EXPECT_FALSE(fs::exists(root() / "none"));
}

// A manifest's names are UTF-8 texts, looked up as such on every system.
TEST_F(FileTest, AnOpenFolderFindsNamesOutsideAscii) {
  write(u8"game/mods/Голос Ґ😀/speech.w3speech", "voice");
  OpenFolder folder;
  ASSERT_FALSE(folder.open(root() / "game"));
  FileInfo info;
  ASSERT_FALSE(folder.file_info("mods/Голос Ґ😀/speech.w3speech", info));
  EXPECT_EQ(info.type, fs::file_type::regular);
  EXPECT_EQ(info.size, 5u);
}

#ifdef _WIN32
// What the Windows run stands on: the test folder's name holds what no ANSI
// code page does, the system keeps such names (Wine does only under a UTF-8
// Unix locale), and the code page is the one the run asked for.
TEST_F(FileTest, WindowsNamesAreKeptInUtf16) {
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, root().filename().c_str(), -1, nullptr, 0, nullptr, &lossy);
  EXPECT_TRUE(lossy) << "the ANSI code page " << GetACP() << " holds the test folder's name";
  const fs::path folder = root() / u8"Ґ😀";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr))
      << "error " << GetLastError() << " (Wine keeps names outside ASCII only under a UTF-8 locale)";
  const auto listed = [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator(root())) {
      if (entry.path().filename() == folder.filename()) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed());
  if (const char* asked = std::getenv("ZV_WINE_CODE_PAGE")) {
    EXPECT_EQ(std::to_string(GetACP()), asked);
  }
}
#endif

}  // namespace
}  // namespace zv::platform
