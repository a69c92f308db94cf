/*
 * Finds the user's folders from environment variables, the user-dirs.dirs file and fixed names
 * under the home folder, in that order where they apply. An environment path that is not absolute
 * is treated as unset, so a result never depends on the current folder. The temporary folders
 * build on temp_folder and are made on request, closed to other users.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/environment.h"
#include "platform/known_folders.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(std::string_view name) {
  auto value = env_var(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> home_folder() { return absolute_env("HOME"); }

std::optional<fs::path> config_home() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

// Reads one entry of user-dirs.dirs, e.g. XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> user_dir(std::string_view key) {
  if (auto direct = absolute_env(key)) return direct;
  auto config = config_home();
  auto home = home_folder();
  if (!config || !home) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    // The size check keeps the opening quote from also passing as the closing one. The prefix for
    // XDG_DOCUMENTS_DIR is 19 characters long, so a 35-character line holding "$HOME/Documents"
    // yields a value of 15.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Joined as text: the rest, "/Documents", is absolute, and the path operator / would drop the
    // home folder.
    if (value.rfind("$HOME", 0) == 0) return fs::path(home->string() + value.substr(5));
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> roaming_app_data_folder() { return config_home(); }

std::optional<fs::path> documents_folder() {
  if (auto dir = user_dir("XDG_DOCUMENTS_DIR")) return dir;
  if (auto home = home_folder()) return *home / "Documents";
  return std::nullopt;
}

std::optional<fs::path> desktop_folder() {
  if (auto dir = user_dir("XDG_DESKTOP_DIR")) return dir;
  if (auto home = home_folder()) return *home / "Desktop";
  return std::nullopt;
}

fs::path temp_folder() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

std::optional<fs::path> private_temp_folder() {
  const std::string own = "zornivel-" + std::to_string(::getuid());
  // For user 1000 the names tried are zornivel-1000, then zornivel-1000-1 up to zornivel-1000-15.
  for (int i = 0; i < 16; ++i) {
    fs::path dir = temp_folder() / (i == 0 ? own : own + "-" + std::to_string(i));
    // A folder made here is closed to others; the umask may also have taken
    // the owner's rights.
    if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700);
    struct stat info {};
    // A failed mkdir is no error, since a folder from an earlier run is reused if it passes. lstat
    // refuses a symbolic link, and another owner or mode moves on to the next name.
    if (::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) == 0700) {
      return dir;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> fresh_private_temp_folder() {
  std::string pattern = (temp_folder() / "zornivel-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  ::chmod(pattern.c_str(), 0700);
  return fs::path(pattern);
}

}  // namespace zv::platform
