#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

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
