/*
 * Gives a test a folder of its own, points the environment into it and puts the changes back
 * afterwards. SetUp makes the folder and sets variables through set_env, which keeps the earlier
 * value in saved_env_ before put_env changes it; a change to the real registry leaves its reversal
 * in undo_. TearDown runs those reversals, gives the known folders back, restores the variables
 * and deletes the folders last. The helpers that build on root_ need SetUp to have run, so a
 * derived SetUp calls this one before using them.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#ifdef _WIN32
#include "platform/win/wide.h"
#endif

#include "platform/file.h"

namespace zv::testing {
namespace {

void put_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Through the wide form: the narrow one reads UTF-8 as the ANSI code page.
  auto wide = [](const std::string& text) {
    // UTF-16 never needs more units than UTF-8 has bytes, so text.size() is room enough, and the
    // resize cuts the rest: "é" is two bytes but one unit. For an empty text the call answers 0
    // and the string stays empty.
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                            out.data(), static_cast<int>(out.size()))));
    return out;
  };
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");  // an empty value removes the variable
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// A new folder of the temporary folder that no other test uses.
fs::path make_unique_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("zv-test-" + std::to_string(random()));
    // create_directory answers false for a folder that already exists, so a taken name leads to
    // another number, and two processes cannot both get the same folder. Other failures throw,
    // which keeps the loop from running forever.
    if (fs::create_directory(candidate)) return candidate;
  }
}

#ifdef _WIN32
// Sets a string value of the current user's registry; answers what puts the
// value, and any key made for it, back as they were.
std::function<void()> set_user_registry_string(const std::wstring& key, const std::wstring& name,
                                               const std::wstring& text) {
  std::vector<std::wstring> made;  // the keys that did not exist, the deepest last
  // For Software\Valve\Steam this tries Software, then Software\Valve, then the whole key, where
  // find answers npos and the loop ends. It has to come before RegCreateKeyExW, which makes all
  // the absent keys at once and would hide which ones were new.
  for (std::size_t end = key.find(L'\\');; end = key.find(L'\\', end + 1)) {
    const std::wstring part = key.substr(0, end);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, part.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
      RegCloseKey(opened);
    } else {
      made.push_back(part);
    }
    if (end == std::wstring::npos) break;
  }
  HKEY opened = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &opened,
                            nullptr),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  std::optional<std::vector<BYTE>> old;
  // The first query, without a buffer, asks only for the size and the second fetches the bytes.
  // When there is no such value, old stays empty, which tells the undo function to delete the
  // value instead of restoring it.
  if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    old.emplace(size);
    RegQueryValueExW(opened, name.c_str(), nullptr, &type, old->data(), &size);
  }
  // A REG_SZ length is in bytes and includes the closing null: five characters take 12 bytes.
  EXPECT_EQ(RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(opened);
  // Everything is captured by copy, since this runs in TearDown, long after the arguments are
  // gone.
  return [key, name, type, old, made] {
    HKEY reopened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &reopened) == ERROR_SUCCESS) {
      if (old) {
        RegSetValueExW(reopened, name.c_str(), 0, type, old->data(), static_cast<DWORD>(old->size()));
      } else {
        RegDeleteValueW(reopened, name.c_str());
      }
      RegCloseKey(reopened);
    }
    // Deepest first, because RegDeleteKeyW refuses a key that still has subkeys.
    for (auto part = made.rbegin(); part != made.rend(); ++part) RegDeleteKeyW(HKEY_CURRENT_USER, part->c_str());
  };
}
#endif

}  // namespace

void TempHome::SetUp() {
  root_ = make_unique_folder();
  set_env("HOME", (root_ / "home").string());
  set_env("XDG_CONFIG_HOME", (root_ / "home/.config").string());
  set_env("XDG_DATA_HOME", (root_ / "home/.local/share").string());
  set_env("XDG_CACHE_HOME", (root_ / "home/.cache").string());
  set_env("XDG_DOCUMENTS_DIR", (root_ / "home/Documents").string());
  set_env("XDG_DESKTOP_DIR", (root_ / "home/Desktop").string());
  set_env("XDG_RUNTIME_DIR", (root_ / "run").string());
  // No test reaches the built-in servers: one that wants a server names its own.
  set_env("ZORNIVEL_SITE", std::string(kUnreachableServer));
  set_env("ZORNIVEL_MANIFEST", std::string(kUnreachableServer) + "/launcher/manifest.json");
  set_env("ZORNIVEL_BETA_MANIFEST", std::string(kUnreachableServer) + "/launcher/beta/manifest.json");
  set_env("ZORNIVEL_UPDATE_FEED", std::string(kUnreachableServer) + "/launcher/beta/latest.json");
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "run");
  // The XDG rules ask that the runtime folder be open to its owner alone.
  fs::permissions(root_ / "run", fs::perms::owner_all);
#ifdef _WIN32
  places_ = {root_ / "home/.config", root_ / "home/Documents", root_ / "home/Desktop"};
  moved_folders_.emplace(places_);
#endif
}

void TempHome::use_system_known_folders() {
#ifdef _WIN32
  moved_folders_.reset();
#endif
}

fs::path TempHome::system_steam_folder() {
#ifdef _WIN32
  const fs::path folder = root_ / "Steam";
  // Written as Steam writes it, with `/`.
  undo_.push_back(set_user_registry_string(LR"(Software\Valve\Steam)", L"SteamPath", folder.generic_wstring()));
#else
  const fs::path folder = root_ / "home/.local/share/Steam";
#endif
  fs::create_directories(folder);
  return folder;
}

void TempHome::TearDown() {
  // Last first matters when one value was set twice: the later entry holds the first test value as
  // its old one, and only the earlier entry holds the original.
  for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
  undo_.clear();
  use_system_known_folders();
  for (const auto& [name, value] : saved_env_) put_env(name, value);
  std::error_code ec;
  if (!memory_.empty()) fs::remove_all(memory_, ec);
  // A test may have taken permissions away from the folder, and without them its contents could
  // not be listed or removed. The error code keeps a failed cleanup from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempHome::memory_folder() {
  if (!memory_.empty()) return memory_;
#ifndef _WIN32
  std::string pattern = "/dev/shm/zv-test-XXXXXX";
  std::error_code ec;
  // mkdtemp writes the chosen name over the six X's, so pattern must be a writable string and
  // afterwards holds the folder's path. When it fails, the folder below root() serves instead and
  // memory_ stays empty, as removing root_ takes that one along.
  if (fs::is_directory("/dev/shm", ec) && ::mkdtemp(pattern.data()) != nullptr) {
    memory_ = pattern;
    return memory_;
  }
#endif
  fs::create_directories(root_ / "memory");
  return root_ / "memory";
}

fs::path TempHome::write(const fs::path& relative, std::string_view bytes) const {
  fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::uint64_t TempHome::link_count(const fs::path& path) {
  platform::FileInfo info;
  return platform::file_info(path, info) ? 0 : info.link_count;
}

std::string TempHome::slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void TempHome::set_write_time(const fs::path& path, fs::file_time_type time) {
#ifdef _WIN32
  // FILETIME counts steps of 100 nanoseconds, ten million to the second, from 1601. The time since
  // 1970 is therefore brought to that unit, shifted, and split into two 32-bit halves.
  const auto since_1970 = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  const std::uint64_t ticks = static_cast<std::uint64_t>(since_1970.count()) + 116'444'736'000'000'000ULL;
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW does not open folders. The wide sharing lets
  // the call work while others hold the file open, if they share it too.
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written)) << path;
  CloseHandle(handle);
#else
  fs::last_write_time(path, time);
#endif
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves the old value: after setting "a" and then "b", TearDown still
  // restores what was there before "a". A variable that was unset is kept as nullopt, and put_env
  // then removes it again.
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  put_env(name, value);
}

}  // namespace zv::testing
