// Files through Win32 handles, opened sharing read, write and delete access so
// that a rename or replace of the name never waits on this handle.
#include <utility>

#include "base/path_text.h"
#include "platform/file.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ull;

HANDLE handle_of(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

std::intptr_t open_handle(const fs::path& path, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

std::error_code copy_contents(HANDLE from, HANDLE to) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return last_system_error();
  static thread_local char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return last_system_error();
    if (got == 0) return {};
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr)) return last_system_error();
    if (put != got) return std::make_error_code(std::errc::io_error);
  }
}

}  // namespace

std::error_code file_info(const fs::path& path, FileInfo& out) {
  // Opening the name follows links and junctions to their target, as stat does.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool ok = GetFileInformationByHandle(file, &info) &&
                  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  std::error_code ec = ok ? std::error_code() : last_system_error();
  CloseHandle(file);
  if (ec) return ec;
  out.device = info.dwVolumeSerialNumber;
  out.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const auto changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  out.changed_seconds = changed >= kUnixEpochIn100ns ? (changed - kUnixEpochIn100ns) / 10'000'000 : 0;
  out.changed_nanoseconds =
      changed >= kUnixEpochIn100ns ? static_cast<std::uint32_t>((changed - kUnixEpochIn100ns) % 10'000'000 * 100) : 0;
  out.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.link_count = info.nNumberOfLinks;
  const std::uint64_t written =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  if (written >= kUnixEpochIn100ns) {
    out.modified_seconds = (written - kUnixEpochIn100ns) / 10'000'000;
    out.modified_nanoseconds = static_cast<std::uint32_t>((written - kUnixEpochIn100ns) % 10'000'000 * 100);
  } else {
    out.modified_seconds = 0;
    out.modified_nanoseconds = 0;
  }
  return {};
}

OpenFolder::~OpenFolder() = default;

std::error_code OpenFolder::open(const fs::path& folder) {
  FileInfo info;
  if (std::error_code ec = platform::file_info(folder, info)) return ec;
  if (info.type != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
  folder_ = folder;
  return {};
}

std::error_code OpenFolder::file_info(const std::string& relative, FileInfo& out) const {
  return platform::file_info(folder_ / text_path(relative).make_preferred(), out);
}

std::error_code File::open_read(const fs::path& path) {
  close();
  fd_ = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (fd_ < 0) return last_system_error();
  path_ = path;
  return {};
}

std::error_code File::open_update(const fs::path& path) {
  close();
  fd_ = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (fd_ < 0) return last_system_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::open_existing(const fs::path& path) {
  close();
  fd_ = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (fd_ < 0) return last_system_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::create_empty(const fs::path& path) {
  close();
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_system_error();
  fd_ = open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (fd_ < 0) return last_system_error();
  path_ = path;
  private_ = true;
  return {};
}

std::error_code File::close() {
  if (fd_ < 0) return {};
  HANDLE file = handle_of(std::exchange(fd_, -1));
  private_ = false;
  if (!CloseHandle(file)) return last_system_error();
  return {};
}

std::error_code File::size(std::uint64_t& out) const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handle_of(fd_), &length)) return last_system_error();
  out = static_cast<std::uint64_t>(length.QuadPart);
  return {};
}

std::error_code File::seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::invalid_argument);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) return last_system_error();
  return {};
}

std::error_code File::read_some(void* data, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(fd_), data, chunk, &read, nullptr)) return last_system_error();
  got = read;
  return {};
}

std::error_code File::write_all(const void* data, std::size_t size) {
  if (auto ec = make_private()) return ec;
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_of(fd_), in, chunk, &written, nullptr)) return last_system_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    in += written;
    size -= written;
  }
  return {};
}

std::error_code File::set_length(std::uint64_t length) {
  if (auto ec = make_private()) return ec;
  LARGE_INTEGER position{}, zero{}, end{};
  if (!SetFilePointerEx(handle_of(fd_), zero, &position, FILE_CURRENT)) return last_system_error();
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(handle_of(fd_), end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_of(fd_))) {
    return last_system_error();
  }
  if (!SetFilePointerEx(handle_of(fd_), position, nullptr, FILE_BEGIN)) return last_system_error();
  return {};
}

// Writing through a file that other hard links share would change theirs too:
// such a file is first copied beside itself and the copy renamed over the name.
std::error_code File::make_private() {
  if (private_) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(fd_), &info)) return last_system_error();
  if (info.nNumberOfLinks <= 1) {
    private_ = true;
    return {};
  }
  LARGE_INTEGER position{}, zero{};
  if (!SetFilePointerEx(handle_of(fd_), zero, &position, FILE_CURRENT)) return last_system_error();
  fs::path temp = path_;
  temp += ".zornivel-private";
  const std::intptr_t copy = open_handle(temp, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (copy < 0) return last_system_error();
  std::error_code ec = copy_contents(handle_of(fd_), handle_of(copy));
  if (!ec && !SetFilePointerEx(handle_of(copy), position, nullptr, FILE_BEGIN)) ec = last_system_error();
  // The name is replaced only once no handle of this file holds it open.
  if (!ec && !CloseHandle(handle_of(std::exchange(fd_, -1)))) ec = last_system_error();
  if (!ec && !MoveFileExW(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) ec = last_system_error();
  if (ec) {
    CloseHandle(handle_of(copy));
    DeleteFileW(temp.c_str());
    if (fd_ < 0) fd_ = open_handle(path_, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (fd_ >= 0) {
      SetFilePointerEx(handle_of(fd_), position, nullptr, FILE_BEGIN);
    }
    return ec;
  }
  fd_ = copy;
  private_ = true;
  return {};
}

}  // namespace zv::platform
