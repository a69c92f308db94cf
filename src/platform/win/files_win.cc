#include "platform/files.h"

#include "platform/facility.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A path the system takes whole: absolute, so a long one may use the `\\?\` form.
std::wstring system_path(const fs::path& path) { return path.wstring(); }

// Removes a file, or a link of any kind, at the path; nothing there is no
// error. DeleteFileW refuses a link to a folder (a junction too), which
// RemoveDirectoryW removes as the link it is.
std::error_code remove_file_or_link(const fs::path& path) {
  const std::wstring name = system_path(path);
  if (DeleteFileW(name.c_str())) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return {};
  constexpr DWORD kFolderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kFolderLink) == kFolderLink &&
      RemoveDirectoryW(name.c_str())) {
    return {};
  }
  return {static_cast<int>(error), std::system_category()};
}

}  // namespace

// Whatever had the name is removed first; the new file takes the rights of
// its folder (in the user's profile: the user's alone).
std::error_code write_file_flushed(const fs::path& path, std::string_view bytes) {
  if (std::error_code ec = remove_file_or_link(path)) return ec;
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  std::error_code ec;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && !ec) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      ec = last_system_error();
    } else if (written == 0) {
      ec = std::make_error_code(std::errc::io_error);
    }
    data += written;
    left -= written;
  }
  if (!ec && !FlushFileBuffers(file)) ec = last_system_error();
  if (!CloseHandle(file) && !ec) ec = last_system_error();
  return ec;
}

// Folders take the rights of the folder they are made in: below the user's
// profile, the user's own.
std::error_code create_private_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

std::error_code make_folder_private(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING the system refuses any existing target.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (RenameFaults* faults = InstalledFacility<RenameFaults>::instance.load()) {
    if (std::error_code ec = faults->before_rename(from, to)) return ec;
  }
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), 0)) return last_system_error();
  return {};
}

std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  if (CreateHardLinkW(system_path(to).c_str(), system_path(from).c_str(), nullptr)) return {};
  return copy_file_via_temp(from, to);
}


// A folder's entries are flushed through a handle opened with backup
// semantics; the system allows that to its owner.
std::error_code flush_to_disk(const fs::path& path) {
  HANDLE handle =
      CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  std::error_code ec;
  if (!FlushFileBuffers(handle)) ec = last_system_error();
  CloseHandle(handle);
  return ec;
}

// Windows has no flush of a whole volume for a plain user: each file below
// the folder is flushed, then the folder.
std::error_code flush_tree_to_disk(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !ec) ec = flush_to_disk(it->path());
  }
  return ec ? ec : flush_to_disk(folder);
}

// The C runtime's stat, and the standard library's symlink_status built on
// it, follow junctions and symbolic links: the attributes say what the entry
// itself is.
fs::file_type entry_type(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fs::file_type::not_found;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fs::file_type::symlink;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? fs::file_type::directory : fs::file_type::regular;
}

namespace {

std::error_code remove_entry(const fs::path& path, DWORD attributes);

std::error_code remove_folder_contents(const fs::path& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(system_path(folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return last_system_error();
  std::error_code first;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::error_code ec = remove_entry(folder / found.cFileName, found.dwFileAttributes);
    if (!first) first = ec;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return first;
}

// A reparse point is removed as the link it is: RemoveDirectoryW and
// DeleteFileW act on the link, not on what it points to.
std::error_code remove_entry(const fs::path& path, DWORD attributes) {
  const std::wstring name = system_path(path);
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  std::error_code contents;
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) contents = remove_folder_contents(path);
  if (folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) return {};
  return contents ? contents : last_system_error();
}

}  // namespace

// RemoveDirectoryW removes a junction or a folder link itself, empty or not:
// the attributes are checked first.
void remove_empty_folder(const fs::path& folder) {
  if (entry_type(folder) == fs::file_type::directory) (void)RemoveDirectoryW(system_path(folder).c_str());
}

std::error_code remove_tree(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return {static_cast<int>(error), std::system_category()};
  }
  return remove_entry(path, attributes);
}

fs::path::string_type path_key(const fs::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  if (text.starts_with(LR"(\\?\UNC\)")) {
    text.erase(0, 8);
    text.insert(0, LR"(\\)");
  } else if (text.starts_with(LR"(\\?\)")) {
    text.erase(0, 4);
  }
  std::wstring key = fs::path(text).lexically_normal().native();
  // "C:\x\" and "C:\x" name one folder; "C:\" keeps its separator.
  if (key.size() > 1 && key.back() == L'\\' && fs::path(key).relative_path() != fs::path()) key.pop_back();
  if (key.empty()) return key;
  std::wstring folded(key.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()),
                                   folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
  if (length <= 0) return key;
  folded.resize(static_cast<std::size_t>(length));
  return folded;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto identity = [](const fs::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return got;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identity(a, first) && identity(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

std::error_code volume_space(const fs::path& path, VolumeSpace& out) {
  // GetVolumePathNameW reads a path that is not there as the volume it would
  // be on: like the POSIX form, such a path is answered with its error.
  if (GetFileAttributesW(system_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) return last_system_error();
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(system_path(path).c_str(), root, MAX_PATH + 1)) return last_system_error();
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters)) {
    return last_system_error();
  }
  out.cluster_bytes = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  out.free_bytes = free_clusters * out.cluster_bytes;
  out.available_bytes = out.free_bytes;
  out.total_bytes = total_clusters * out.cluster_bytes;
  return {};
}

}  // namespace zv::platform
