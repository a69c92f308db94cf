#ifdef _WIN32
#include "platform/open_address.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "support/temp_home.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kScheme[] = L"zv-open-test";

// A scheme of the test's own, registered for the user: its handler is the
// system's command interpreter writing the address it was given to a file.
class OpenAddress : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    written = root() / "opened.txt";
    const std::wstring key = std::wstring(L"Software\\Classes\\") + kScheme;
    const std::wstring command =
        L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo %1>\"" + written.wstring() + L"\"";
    ASSERT_TRUE(set(key, nullptr, L"URL:zv-open-test"));
    ASSERT_TRUE(set(key, L"URL Protocol", L""));
    ASSERT_TRUE(set(key + L"\\shell\\open\\command", nullptr, command));
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + kScheme).c_str());
    TempHome::TearDown();
  }

  static bool set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

  std::filesystem::path written;
};

TEST_F(OpenAddress, StartsTheHandlerOfTheSchemeWithTheAddress) {
  ASSERT_EQ(open_address("zv-open-test:game/start?id=292030"), std::error_code());
  std::string text;
  for (int i = 0; i < 300 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    text = slurp(written);
  }
  EXPECT_EQ(text, "zv-open-test:game/start?id=292030\r\n");
}

TEST_F(OpenAddress, AnAddressWithoutAHandlerFails) {
  EXPECT_NE(open_address("zv-nothing-handles-this:x"), std::error_code());
  EXPECT_NE(open_address((root() / "missing.txt").string()), std::error_code());
}

}  // namespace
}  // namespace zv::platform
#endif
