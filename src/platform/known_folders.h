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

}  // namespace zv::platform
