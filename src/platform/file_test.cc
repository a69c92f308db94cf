#include "platform/file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zv::platform
