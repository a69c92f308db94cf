/*
 * Finds the user's roaming data, documents, desktop and temporary folders. The first three answer
 * from an installed `KnownFolderPlaces` when there is one and ask the shell otherwise; the
 * temporary folders do not consult it.
 */
#include "platform/win/wide.h"
// wide.h brings windows.h, which shlobj.h needs first.
#include <shlobj.h>

#include "platform/known_folders.h"

#include "platform/facility.h"

#include <random>

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<fs::path> folder;
  if (SUCCEEDED(result) && path) folder = fs::path(path);
  // Freed on failure as well: the shell leaves the buffer to the caller either way, and null is
  // accepted. `folder` already holds its own copy.
  CoTaskMemFree(path);
  return folder;
}

const KnownFolderPlaces* moved_places() { return InstalledFacility<KnownFolderPlaces>::instance.load(); }

}  // namespace

std::optional<fs::path> roaming_app_data_folder() {
  if (const KnownFolderPlaces* moved = moved_places()) return moved->roaming_app_data;
  return known_folder(FOLDERID_RoamingAppData);
}
std::optional<fs::path> documents_folder() {
  if (const KnownFolderPlaces* moved = moved_places()) return moved->documents;
  return known_folder(FOLDERID_Documents);
}
std::optional<fs::path> desktop_folder() {
  if (const KnownFolderPlaces* moved = moved_places()) return moved->desktop;
  return known_folder(FOLDERID_Desktop);
}

fs::path temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A buffer that is too small gives the size needed instead of the length written, so a value
  // above MAX_PATH means the text must not be used.
  if (length == 0 || length > MAX_PATH) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, length));
}

}  // namespace zv::platform

namespace zv::platform {

std::optional<std::filesystem::path> private_temp_folder() { return temp_folder(); }

std::optional<std::filesystem::path> fresh_private_temp_folder() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = temp_folder() / ("zornivel-" + std::to_string(seed()));
    // Creation fails on an existing name, so success means this call made the folder. Only a taken
    // name earns another number; a missing parent, say, ends the search at once.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zv::platform
