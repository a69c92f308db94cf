// The user's known folders. Each is resolved anew at every call.
#pragma once

#include <filesystem>
#include <optional>

namespace zv::platform {

// Windows: FOLDERID_RoamingAppData. Linux: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();
// Windows: FOLDERID_Documents. Linux: XDG_DOCUMENTS_DIR, else ~/Documents.
std::optional<std::filesystem::path> documents_folder();
// Windows: FOLDERID_Desktop. Linux: XDG_DESKTOP_DIR, else ~/Desktop.
std::optional<std::filesystem::path> desktop_folder();
// The user's folder for temporary files (never fails).
std::filesystem::path temp_folder();
// A folder in the temporary folder that only this user can open, the same in
// every process of the user. Linux: the first of `zornivel-<uid>`,
// `zornivel-<uid>-1` … `zornivel-<uid>-15` in the shared temporary folder that
// is this user's own folder with mode 0700 (made when missing), since another
// user may have made or linked any of those names first; nothing when each is
// taken. Windows: the user's own temporary folder.
std::optional<std::filesystem::path> private_temp_folder();
// A new empty folder in the temporary folder that only this user can open.
std::optional<std::filesystem::path> fresh_private_temp_folder();

// Tests move the user's three known folders with a stand-in installed through
// ScopedFacility (platform/facility.h) where the environment cannot move them
// (Windows, whose known folders ignore the environment); Linux's forms follow
// HOME and the XDG variables instead and never consult one.
struct KnownFolderPlaces {
  std::filesystem::path roaming_app_data;
  std::filesystem::path documents;
  std::filesystem::path desktop;
};

}  // namespace zv::platform
