// Files through Win32 handles, opened sharing read, write and delete access so
// that a rename or replace of the name never waits on this handle.
#include <utility>

#include "base/path_text.h"
#include "base/random.h"
#include "platform/facility.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/win/wide.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Windows file times count 100 ns steps from 1601; this many of them lie before 1970.
constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ull;

HANDLE handle_of(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// Handles are kept as integers with -1 for none. On failure the last error is left as CreateFileW
// set it, and callers read it at once.
std::intptr_t open_handle(const fs::path& path, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

// Copies from the start of the source, wherever its pointer stood, and leaves both pointers at the
// end; make_private() puts the position back afterwards.
std::error_code copy_contents(HANDLE from, HANDLE to) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return last_system_error();
  // One buffer of 64 KiB per thread keeps it off the stack and lets threads copy at the same time.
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

std::error_code link_met() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

// Whether `path` lies below `root`, and every folder between them is a real
// folder: no link, junction or other reparse point (made where missing when
// `create`). The check comes before each use; opens then take the last name
// itself (FILE_FLAG_OPEN_REPARSE_POINT) and look at what they opened.
std::error_code check_folders_beneath(const fs::path& root, const fs::path& path, bool create) {
  // This works on the text of the paths alone. For root C:\g, C:\g\a\b.txt gives a\b.txt; the root
  // itself gives "." and a path outside it "..", or nothing on another drive, and these are
  // refused.
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") {
    return std::make_error_code(std::errc::invalid_argument);
  }
  fs::path folder = root;
  fs::path last;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;
    if (part == "..") return std::make_error_code(std::errc::invalid_argument);
    // The name joined here lags one part behind, so the last name is neither checked nor created.
    // For a\b\c.txt the loop looks at a and a\b and leaves c.txt to the caller. The root itself is
    // not looked at either.
    if (!last.empty()) {
      folder /= last;
      // A name that exists already is fine here; the attributes below decide whether it is a real
      // folder.
      if (create && !CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_system_error();
      }
      // The attributes are those of the name itself, not of a link's target, so a junction shows
      // its reparse flag.
      const DWORD attributes = GetFileAttributesW(folder.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return last_system_error();
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return link_met();
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::not_a_directory);
    }
    last = part;
  }
  return {};
}

// Removes the file or link at the path (a link to a folder too); nothing
// there is no error.
std::error_code remove_name(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // RemoveDirectoryW takes away a link to a folder and leaves the target's contents alone. A real
  // folder falls to DeleteFileW, which refuses it, so this function does not remove one.
  const bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (folder_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return {};
  return last_system_error();
}

// Null when no hook is installed, so callers test it first. The calls sit between a check or a
// listing and the use that follows, where another process could change the names.
FileRaces* file_races() { return InstalledFacility<FileRaces>::instance.load(); }

// `path` with 16 random hex digits after it.
fs::path random_name(const fs::path& path) {
  unsigned char bytes[8];
  fill_random(bytes, sizeof bytes);
  std::wstring named = path.native() + L".";
  for (unsigned char b : bytes) {
    named += L"0123456789abcdef"[b >> 4];
    named += L"0123456789abcdef"[b & 15];
  }
  return named;
}

// A new file for reading and writing: at `path` once whatever had it is
// removed, else at a random name beside it. CREATE_NEW only ever makes a
// file, never opens one a link planted at the name leads to. `made` gets
// the path used.
std::intptr_t create_new(const fs::path& path, fs::path& made) {
  if (remove_name(path)) return -1;
  made = path;
  // The first try uses the path itself and the next ones up to 15 random names. Only a name
  // already taken leads to another try; a different error, such as access denied, ends the loop at
  // once.
  for (int tries = 0; tries < 16; ++tries, made = random_name(path)) {
    if (FileRaces* races = file_races()) races->creating(made);
    HANDLE file = CreateFileW(made.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  }
  return -1;
}

// The sweep below `folder`, whose every folder was checked to be a real one
// just before it is listed: Windows has no handle-relative opens, so each
// folder is looked at again, as itself, before it is entered.
std::error_code sweep_folder(const fs::path& folder, const SweepChoice& remove, bool drop_empty_folders) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return last_system_error();
  if (FileRaces* races = file_races()) races->listed(folder);
  // One failure does not stop the sweep: the remaining entries are still handled and the first
  // error is returned.
  std::error_code first;
  do {
    const std::wstring_view name = found.cFileName;
    // Entering these two would sweep the same folder again or climb out of it.
    if (name == L"." || name == L"..") continue;
    const fs::path path = folder / found.cFileName;
    // Asked afresh rather than taken from the listing, so a folder swapped for a link since then
    // is seen as a link. An entry that has vanished meanwhile is skipped.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    std::error_code ec;
    // Real folders are entered without asking the callback. Links are offered to it as symlinks
    // and not followed, so what they lead to stays untouched.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
      ec = sweep_folder(path, remove, drop_empty_folders);
      if (drop_empty_folders) RemoveDirectoryW(path.c_str());  // refused while it holds anything
    } else if (remove(path, link ? fs::file_type::symlink : fs::file_type::regular)) {
      // DeleteFileW refuses a read-only file, so the flag is cleared first.
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      ec = remove_name(path);
    }
    if (!first) first = ec;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return first;
}

}  // namespace

std::error_code sweep_beneath(const fs::path& root, const fs::path& folder, const SweepChoice& remove,
                              bool drop_empty_folders) {
  // The root may be swept itself, but the check refuses a path equal to the root, so it is skipped
  // in that case.
  if (folder.lexically_normal() != root.lexically_normal()) {
    // The check leaves out the last name, so one is added to have the folder itself checked too.
    // Nothing named x is opened.
    if (auto ec = check_folders_beneath(root, folder / L"x", false)) return ec;
  }
  return sweep_folder(folder, remove, drop_empty_folders);
}

namespace {

// A folder on the way that is not there: nothing below it to remove.
bool names_nothing(const std::error_code& ec) {
  // The raw Windows codes are tested beside the portable condition, so the answer does not depend
  // on how the library maps them.
  return ec == std::errc::no_such_file_or_directory || ec.value() == ERROR_PATH_NOT_FOUND ||
         ec.value() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// Nothing at the path counts as success. A file or a link goes as a single name; a real folder is
// emptied first, since RemoveDirectoryW takes only empty ones.
std::error_code remove_tree_beneath(const fs::path& root, const fs::path& path) {
  if (auto ec = check_folders_beneath(root, path, false)) return names_nothing(ec) ? std::error_code() : ec;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return remove_name(path);
  }
  const std::error_code swept = sweep_folder(path, [](const fs::path&, fs::file_type) { return true; }, true);
  // An error from the sweep comes first: a file that could not be removed is usually why the
  // folder is not empty.
  if (!RemoveDirectoryW(path.c_str()) && !swept) return last_system_error();
  return swept;
}

std::error_code create_folders_beneath(const fs::path& root, const fs::path& folder) {
  // With x as the last name, the folder itself is among those created: for a\b, first a and then
  // a\b. Folders that exist are kept.
  if (auto ec = check_folders_beneath(root, folder / L"x", true)) return ec;
  return {};
}

std::error_code remove_file_beneath(const fs::path& root, const fs::path& path) {
  if (auto ec = check_folders_beneath(root, path, false)) return names_nothing(ec) ? std::error_code() : ec;
  return remove_name(path);
}

std::error_code replace_file_beneath(const fs::path& root, const fs::path& from, const fs::path& to) {
  if (auto ec = check_folders_beneath(root, from, false)) return ec;
  if (auto ec = check_folders_beneath(root, to, false)) return ec;
  // Write-through makes the call return only after the move has reached the disk. Copying is not
  // allowed by these flags, so a move to another volume fails.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

// Windows has no handle-relative opens: each path is checked from the root
// as the functions above check it.
struct TreeBeneath::Walk {
  fs::path root;
};

TreeBeneath::TreeBeneath(fs::path root) : walk_(std::make_unique<Walk>()) { walk_->root = std::move(root); }
TreeBeneath::~TreeBeneath() = default;

std::error_code TreeBeneath::create_folders(const fs::path& folder) {
  return create_folders_beneath(walk_->root, folder);
}

std::error_code TreeBeneath::link_or_copy(TreeBeneath& source, const fs::path& from, const fs::path& to) {
  if (auto ec = check_folders_beneath(source.walk_->root, from, false)) return ec;
  if (auto ec = check_folders_beneath(walk_->root, to, false)) return ec;
  // CreateHardLinkW fails when the new name exists, so the old entry is removed first. If both the
  // link and the copy then fail, the old entry is gone.
  if (auto ec = remove_name(to)) return ec;
  // A linked file shares its contents with the source, which is why File::make_private() runs
  // before writes. Where linking fails, as across volumes, the contents are copied.
  if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
  return copy_file_beneath(source.walk_->root, from, walk_->root, to);
}

std::error_code TreeBeneath::file_size(const fs::path& path, std::uint64_t& size) {
  File file;
  if (auto ec = file.open_read(path, walk_->root)) return ec;
  return file.size(size);
}

std::error_code TreeBeneath::open_update(const fs::path& path, File& file) {
  return file.open_update(path, walk_->root);
}

std::error_code TreeBeneath::open_read(const fs::path& path, File& file, FileInfo& info) {
  if (auto ec = file.open_read(path, walk_->root)) return ec;
  return file.info(info);
}

namespace {

// What the system reports for an open file.
std::error_code info_of(HANDLE file, FileInfo& out) {
  // Two queries are needed: the first gives identity, size and link count, the second the change
  // time, which the first lacks.
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return last_system_error();
  }
  out.device = info.dwVolumeSerialNumber;
  // The two 32-bit halves make one number: high 1 and low 2 give 4294967298. The number tells
  // files apart only together with the volume's serial.
  out.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const auto changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  // Times before 1970 become 0, as the unsigned subtraction would wrap. 12345678 steps past 1970
  // give 1 second and, from the remainder 2345678 times 100, 234567800 nanoseconds.
  out.changed_seconds = changed >= kUnixEpochIn100ns ? (changed - kUnixEpochIn100ns) / 10'000'000 : 0;
  out.changed_nanoseconds =
      changed >= kUnixEpochIn100ns ? static_cast<std::uint32_t>((changed - kUnixEpochIn100ns) % 10'000'000 * 100) : 0;
  // Links are not told apart here; entry_info() sets that type itself.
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

}  // namespace

// CreateFileW opens a folder only with the backup-semantics flag, so this works for folders as
// well as files.
std::error_code file_info(const fs::path& path, FileInfo& out) {
  // Opening the name follows links and junctions to their target, as stat does.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  std::error_code ec = info_of(file, out);
  CloseHandle(file);
  return ec;
}

std::error_code File::info(FileInfo& out) const { return info_of(handle_of(fd_), out); }

std::error_code TreeBeneath::entry_info(const fs::path& path, FileInfo& info) {
  if (auto ec = check_folders_beneath(walk_->root, path, false)) return ec;
  // The name itself, a link or junction opened as the link.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  std::error_code ec = info_of(file, info);
  // info_of() reports a link as a file or folder, so the reparse flag is read from the same
  // handle, which keeps the answer about the very entry that was opened.
  BY_HANDLE_FILE_INFORMATION attributes{};
  if (!ec && !GetFileInformationByHandle(file, &attributes)) ec = last_system_error();
  if (!ec && (attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) info.type = fs::file_type::symlink;
  CloseHandle(file);
  return ec;
}

OpenFolder::~OpenFolder() = default;

std::error_code OpenFolder::open(const fs::path& folder) {
  FileInfo info;
  if (std::error_code ec = platform::file_info(folder, info)) return ec;
  if (info.type != fs::file_type::directory) return std::make_error_code(std::errc::not_a_directory);
  // Only the path is kept, not a handle, so later lookups go by name again. After a failed open
  // the earlier folder stays set.
  folder_ = folder;
  return {};
}

std::error_code OpenFolder::file_info(const std::string& relative, FileInfo& out) const {
  // Forward slashes become backslashes: "a/b.txt" is looked up as a\b.txt.
  return platform::file_info(folder_ / text_path(relative).make_preferred(), out);
}

std::error_code File::open_read(const fs::path& path) {
  // The file held before is closed first, so it is gone even when the new open fails.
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
  // An existing file may have other hard links, so the first write has to check.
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
  // Deleting first takes away just this name; other hard links keep the old contents. The file
  // made next has a single link, so it starts as private.
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_system_error();
  fd_ = open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (fd_ < 0) return last_system_error();
  path_ = path;
  private_ = true;
  return {};
}

std::error_code File::open_beneath(const fs::path& root, const fs::path& path, Opening how) {
  close();
  if (auto ec = check_folders_beneath(root, path, false)) return ec;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // A fresh file replaces whatever has the name. An update drops a link and lets OPEN_ALWAYS make
  // an empty file in its place, but keeps a regular file and its contents. In the remaining modes
  // a link is an error.
  if (how == Opening::fresh || (how == Opening::update && link)) {
    if (auto ec = remove_name(path)) return ec;
  } else if (link) {
    return link_met();
  }
  if (FileRaces* races = file_races()) races->opening(path);
  const DWORD access = how == Opening::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = how == Opening::fresh    ? CREATE_NEW
                            : how == Opening::update ? OPEN_ALWAYS
                                                     : OPEN_EXISTING;
  // For a fresh file CREATE_NEW fails if something took the name after the removal above.
  HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  // A link planted after the checks is opened as itself, and refused here.
  BY_HANDLE_FILE_INFORMATION info{};
  std::error_code ec;
  if (!GetFileInformationByHandle(file, &info)) {
    ec = last_system_error();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ec = link_met();
  }
  if (ec) {
    CloseHandle(file);
    return ec;
  }
  // Set only after the checks on the open handle, so a refused open leaves the File closed.
  fd_ = reinterpret_cast<std::intptr_t>(file);
  path_ = path;
  private_ = how == Opening::fresh;
  return {};
}

std::error_code File::create_temporary(const fs::path& path, const fs::path& root) {
  close();
  if (auto ec = check_folders_beneath(root, path, false)) return ec;
  fs::path made;
  fd_ = create_new(path, made);
  if (fd_ < 0) return last_system_error();
  // May differ from the path asked for: if that name was taken again, a random ending was added.
  path_ = made;
  private_ = true;
  return {};
}

std::error_code File::flush() {
  if (!FlushFileBuffers(handle_of(fd_))) return last_system_error();
  return {};
}

std::error_code File::close() {
  if (fd_ < 0) return {};
  // The member is cleared before the handle is closed, so a second close() finds nothing to do
  // even if this one fails.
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
  // Windows takes a signed offset; a larger position would turn negative.
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::invalid_argument);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) return last_system_error();
  return {};
}

std::error_code File::read_some(void* data, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. Fewer bytes than asked may
  // come back, and 0 means the end of the file.
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(fd_), data, chunk, &read, nullptr)) return last_system_error();
  got = read;
  return {};
}

std::error_code File::write_all(const void* data, std::size_t size) {
  // Has to come before the first byte is written, since it may swap the handle for that of a copy.
  if (auto ec = make_private()) return ec;
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_of(fd_), in, chunk, &written, nullptr)) return last_system_error();
    // Without this a write that makes no progress would loop forever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    in += written;
    size -= written;
  }
  return {};
}

std::error_code File::set_length(std::uint64_t length) {
  if (auto ec = make_private()) return ec;
  LARGE_INTEGER position{}, zero{}, end{};
  // SetEndOfFile cuts or extends at the file pointer, so the pointer is noted here, moved to the
  // new end and then put back.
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
  // The answer is kept until the file is closed or opened again, so later writes skip the query.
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
  // The path goes in as a copy because temp is also the output: create_new() builds its random
  // names from the first argument, and sharing one object would add ending upon ending. The copy
  // lies beside the file, so the rename stays on one volume.
  const std::intptr_t copy = create_new(fs::path(temp), temp);
  if (copy < 0) return last_system_error();
  std::error_code ec = copy_contents(handle_of(fd_), handle_of(copy));
  // The copy takes over the old position, so the caller's next write lands where it would have.
  if (!ec && !SetFilePointerEx(handle_of(copy), position, nullptr, FILE_BEGIN)) ec = last_system_error();
  // The name is replaced only once no handle of this file holds it open.
  if (!ec && !CloseHandle(handle_of(std::exchange(fd_, -1)))) ec = last_system_error();
  if (!ec && !MoveFileExW(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) ec = last_system_error();
  if (ec) {
    CloseHandle(handle_of(copy));
    DeleteFileW(temp.c_str());
    // If the original was already closed, it is opened again and its position put back, so the
    // File stays usable after the error. If that fails too, it is left closed.
    if (fd_ < 0) fd_ = open_handle(path_, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (fd_ >= 0) {
      SetFilePointerEx(handle_of(fd_), position, nullptr, FILE_BEGIN);
    }
    return ec;
  }
  // The handle follows its file through the rename, so it now stands for path_, which needs no
  // change.
  fd_ = copy;
  private_ = true;
  return {};
}

}  // namespace zv::platform
