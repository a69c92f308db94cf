// The version resource of the Windows programs the build makes, read back from
// the built files as the system's file properties read it.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "platform/win/wide.h"
#include "support/child_program.h"

namespace zv {
namespace {

// If the test's own path is unknown, an empty path goes into the list, so the entry is not
// silently dropped.
std::vector<std::filesystem::path> programs_of_the_build() {
  return {platform::own_executable_path().value_or(std::filesystem::path()), testing::built_file(ZV_HEADLESS_HOST_NAME),
          testing::child_program()};
}

// Asks for the size first, then fills a buffer of just that size. A size of zero is how the call
// reports failure, a file without a version resource included.
std::optional<std::vector<std::byte>> version_info(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::byte> info(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return std::nullopt;
  return info;
}

// The pointer leads into `info` and is valid only while that buffer lives. `length` counts
// characters for a text, but bytes for the fixed block and the translation table.
template <typename T>
const T* query(const std::vector<std::byte>& info, const std::wstring& key, UINT& length) {
  void* value = nullptr;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length)) return nullptr;
  return static_cast<const T*>(value);
}

// A text of the language-neutral Unicode block, as UTF-8.
std::string version_text(const std::vector<std::byte>& info, const std::wstring& name) {
  UINT length = 0;
  // The block's name is the language, 0000, and then the code page, 04b0, which is 1200 in
  // hexadecimal: the same pair that the translation test expects.
  const auto* text = query<wchar_t>(info, L"\\StringFileInfo\\000004b0\\" + name, length);
  // The reported length may take in the closing null; wcsnlen stops there and never reads beyond
  // the length.
  return text ? platform::narrow(std::wstring_view(text, wcsnlen(text, length))) : "(none)";
}

// The languages the file's version resource is stored in.
std::vector<LANGID> version_resource_languages(const std::filesystem::path& file) {
  std::vector<LANGID> languages;
  // Loaded as data, so none of the program's code runs.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return languages;
  EnumResourceLanguagesW(
      module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) -> BOOL {
        reinterpret_cast<std::vector<LANGID>*>(out)->push_back(language);
        // Going on after each language matters: stopping at the first would hide a second one from
        // the test.
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&languages));
  FreeLibrary(module);
  return languages;
}

TEST(VersionResource, EveryProgramCarriesTheLaunchersNameAndVersion) {
  const PackageInfo package;
  const std::string version = std::string(kLauncherVersion);
  for (const auto& program : programs_of_the_build()) {
    SCOPED_TRACE(program.string());
    const auto info = version_info(program);
    ASSERT_TRUE(info) << "no version resource";

    UINT length = 0;
    const auto* fixed = query<VS_FIXEDFILEINFO>(*info, L"\\", length);
    ASSERT_TRUE(fixed && length >= sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first. For 0.3.2 that gives 0x00000003 for major and minor, and
    // 0x00020000 for the patch and a fourth number of zero.
    const DWORD high = MAKELONG(package.minor, package.major), low = MAKELONG(0, package.patch);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"ProductName"}) {
      EXPECT_EQ(version_text(*info, name), kProductName) << platform::narrow(name);
    }
    EXPECT_EQ(version_text(*info, L"FileVersion"), version);
    EXPECT_EQ(version_text(*info, L"ProductVersion"), version);
  }
}

TEST(VersionResource, IsLanguageNeutralInTheUnicodeCodePage) {
  for (const auto& program : programs_of_the_build()) {
    SCOPED_TRACE(program.string());
    EXPECT_EQ(version_resource_languages(program), std::vector<LANGID>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});
    const auto info = version_info(program);
    ASSERT_TRUE(info);
    UINT length = 0;
    const auto* translation = query<WORD>(*info, L"\\VarFileInfo\\Translation", length);
    // Two words are a single pair of language and code page, so a second translation fails here.
    ASSERT_TRUE(translation && length == 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    EXPECT_EQ(translation[1], 1200) << "the Unicode (UTF-16) code page";
  }
}

}  // namespace
}  // namespace zv
#endif
