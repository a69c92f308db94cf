/*
 * Runs open_address against the real Windows registry. The fixture registers a scheme whose
 * handler writes the address to a file; one test opens such an address and polls for that file,
 * the other expects the exact Windows error for an address that cannot be opened. TearDown deletes
 * the keys again, as they lie outside the temporary folder.
 */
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
    // No space stands before `>`, because echo would write it into the file and the comparison of
    // the whole text would fail.
    const std::wstring command =
        L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo %1>\"" + written.wstring() + L"\"";
    ASSERT_TRUE(register_scheme(HKEY_CURRENT_USER, key, command));
    // Windows shows the user's classes in HKEY_CLASSES_ROOT; Wine shows only
    // the machine's there, so under Wine the scheme goes there too.
    HKEY seen = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kScheme, 0, KEY_READ, &seen) == ERROR_SUCCESS) {
      RegCloseKey(seen);
    } else {
      // Set before registering, so TearDown also deletes a key that was written only in part.
      machine_wide = true;
      ASSERT_TRUE(register_scheme(HKEY_LOCAL_MACHINE, key, command));
    }
  }
  void TearDown() override {
    const std::wstring key = std::wstring(L"Software\\Classes\\") + kScheme;
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (machine_wide) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    TempHome::TearDown();
  }

  static bool register_scheme(HKEY root, const std::wstring& key, const std::wstring& command) {
    return set(root, key, nullptr, L"URL:zv-open-test") && set(root, key, L"URL Protocol", L"") &&
           set(root, key + L"\\shell\\open\\command", nullptr, command);
  }
  static bool set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    // Creates the key if needed. The size is in bytes and counts the closing NUL:
    // `URL:zv-open-test` has 16 characters, so (16 + 1) * 2 = 34.
    return RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

  bool machine_wide = false;

  std::filesystem::path written;
};

TEST_F(OpenAddress, StartsTheHandlerOfTheSchemeWithTheAddress) {
  ASSERT_EQ(open_address("zv-open-test:game/start?id=292030"), std::error_code());
  std::string text;
  // Waits up to 300 * 50 ms = 15 s. The file can exist before its line is complete, so the newline
  // that echo writes last ends the wait.
  for (int i = 0; i < 300 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    text = slurp(written);
  }
  EXPECT_EQ(text, "zv-open-test:game/start?id=292030\r\n");
}

TEST_F(OpenAddress, AnAddressWithoutAHandlerFails) {
  EXPECT_EQ(open_address("zv-nothing-handles-this:x"), std::error_code(ERROR_NO_ASSOCIATION, std::system_category()));
  EXPECT_EQ(open_address((root() / "missing.txt").string()),
            std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
}

}  // namespace
}  // namespace zv::platform
#endif
