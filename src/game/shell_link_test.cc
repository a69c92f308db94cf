/*
 * Puts the link writer's bytes through the program's own reader and a second one from the test
 * support, then damages them and oversteps the format's limits to see both sides refuse.
 */
#include "game/shell_link.h"

#include <gtest/gtest.h>

#include "support/link_reader.h"
#include "support/temp_home.h"

namespace zv {
namespace {

class ShellLinks : public testing::TempHome {};

TEST_F(ShellLinks, WrittenLinkReadsBackInBothReaders) {
  const ShellLink cases[] = {
      {R"(C:\Ігри\The Witcher 3\bin\x64_dx12\witcher3.exe)", "-debugscripts -net",
       R"(C:\Ігри\The Witcher 3\bin\x64_dx12)", R"(C:\Ігри\The Witcher 3\bin\x64_dx12\witcher3.exe)"},
      {R"(D:\Zornivel\ZornivelLauncher.exe)", "", R"(D:\Zornivel)", ""},
  };
  for (const ShellLink& link : cases) {
    Result<std::string> bytes = write_shell_link(link);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(read_shell_link(*bytes), link);

    EXPECT_EQ(testing::read_link_apart(write("link.lnk", *bytes)), testing::as_read_apart(link)) << "the second reader";
  }
}

TEST_F(ShellLinks, TargetIsTextInBothForms) {
  Result<std::string> bytes = write_shell_link({R"(C:\Ігри\witcher3.exe)", "", "", ""});
  ASSERT_TRUE(bytes);
  // Each of the four Cyrillic letters turns into one `?`, though it takes two bytes in UTF-8.
  EXPECT_NE(bytes->find(R"(C:\????\witcher3.exe)"), std::string::npos) << "the ANSI path";
  // The length is given because the literal holds zero bytes: 7 letters of two bytes make 14.
  EXPECT_NE(bytes->find(std::string("w\0i\0t\0c\0h\0e\0r\0", 14)), std::string::npos) << "the Unicode path";
}

TEST_F(ShellLinks, BrokenBytesReadAsNoLink) {
  Result<std::string> bytes = write_shell_link({R"(C:\g\witcher3.exe)", "-a", R"(C:\g)", R"(C:\g\witcher3.exe)"});
  ASSERT_TRUE(bytes);
  // Every cut before the last string ends and before the terminal block.
  for (std::size_t cut = 0; cut + 4 < bytes->size(); ++cut) {
    EXPECT_EQ(read_shell_link(std::string_view(*bytes).substr(0, cut)), std::nullopt) << cut;
  }
  std::string wrong_class = *bytes;
  // The class ID starts at offset 4, after the four-byte header size; one flipped bit makes it
  // another class.
  wrong_class[4] ^= 1;
  EXPECT_EQ(read_shell_link(wrong_class), std::nullopt);
  std::string huge_info = *bytes;
  huge_info[76] = '\xff';  // LinkInfoSize beyond the file
  huge_info[77] = '\xff';
  EXPECT_EQ(read_shell_link(huge_info), std::nullopt);
  EXPECT_EQ(read_shell_link("plain text, witcher3.exe -debugscripts"), std::nullopt);
}

TEST_F(ShellLinks, TextTooLongForTheFormatFails) {
  // Lengths are stored in 16 bits, so 65535 is the most a text can have.
  EXPECT_FALSE(write_shell_link({R"(C:\g.exe)", std::string(70000, 'a'), "", ""}));
}

}  // namespace
}  // namespace zv
