/*
 * Loads a real system library by its full path and checks that a known export resolves, an unknown
 * name gives null and a moved library still resolves its export. A missing file and a file that is
 * no library must both fail with some error text. The library and export differ per system, but
 * the tests are shared.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <gnu/libc-version.h>
#endif

#include "support/temp_home.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A library of the system's own, by its full path, and one of its exports.
#ifdef _WIN32
fs::path system_library() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, length)) / "kernel32.dll";
}
constexpr char kExport[] = "GetTickCount64";
#else
fs::path system_library() {
  Dl_info info{};
  // Asks the loader which file holds a function already linked in, so no library folder is
  // assumed.
  dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info);
  return info.dli_fname ? fs::path(info.dli_fname) : fs::path();
}
constexpr char kExport[] = "gnu_get_libc_version";
#endif

class Library : public testing::TempHome {};

TEST_F(Library, LoadsAFullPathAndFindsItsExportsByTheirExactName) {
  // Filled beforehand, so the empty text expected below proves that a successful load clears it.
  std::string error = "left from before";
  std::optional<LoadedLibrary> library = LoadedLibrary::load(system_library(), error);
  ASSERT_TRUE(library) << system_library() << ": " << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(library->function<void()>(kExport), nullptr);
  EXPECT_EQ(library->function<void()>("zv_no_such_export"), nullptr);
  std::optional<LoadedLibrary> moved = std::move(library);
  EXPECT_NE(moved->function<void()>(kExport), nullptr);
}

TEST_F(Library, AMissingOrBrokenFileFailsWithTheSystemsWords) {
  for (const fs::path& path : {root() / "missing" / "library.dll", write("broken.dll", "not a library")}) {
    SCOPED_TRACE(path.string());
    std::string error;
    EXPECT_FALSE(LoadedLibrary::load(path, error));
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace zv::platform
