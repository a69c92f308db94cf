#include "release/backup_copies.h"

#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "platform/files.h"
#include "release/manifest.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/files.h"

namespace zv {
namespace {

void remove_links_of(const fs::path& game, const fs::path& copy) {
  std::optional<Stamp> stamp = read_stamp(copy);
  if (!stamp) return;
  for (const std::string& link : stamp->links) {
    if (!is_voice_bank_link(link)) {
      log_line("посилання " + link + " у штампі " + path_text(copy) + " не веде до мовного банку, не чіпаю");
      continue;
    }
    const fs::path target = join_relative(game, link);
    std::error_code ec;
    if (platform::entry_type(target) == fs::file_type::directory) continue;
    fs::remove(target, ec);
  }
}

}  // namespace

void remove_stamp_links(const fs::path& game, std::string_view dir) {
  remove_links_of(game, mod_folder(game, dir));
  remove_links_of(game, off_folder(game, dir));
}

Status remove_beta_copy(const fs::path& game, std::string_view dir) {
  const fs::path live = mod_folder(game, dir);
  if (!entry_exists(live)) return {};
  std::optional<Stamp> stamp = read_stamp(live);
  const std::string name(dir);
  if (!stamp) return fail("У mods\\" + name + " чужа копія, її не чіпаю");
  if (!stamp->channel || *stamp->channel != "beta") return fail("У mods\\" + name + " стоїть не бета-копія, її не чіпаю");
  if (std::error_code ec = delete_copy(game, dir, live)) {
    return fail("Не вдалося прибрати бета-версію " + name + ": " + os_error_text(ec));
  }
  return {};
}

std::vector<fs::path> backup_copies(const fs::path& game, std::string_view dir) {
  std::vector<fs::path> found;
  const std::string prefix = std::string(dir) + "-";
  std::error_code ec;
  fs::directory_iterator it(game / "mods_backup", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!path_text(it->path().filename()).starts_with(prefix) || !it->is_directory(entry_ec)) continue;
    found.push_back(it->path());
  }
  return found;
}

Result<bool> restore_backup_copy(const fs::path& game, std::string_view dir) {
  const fs::path live = mod_folder(game, dir);
  if (entry_exists(live)) return false;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  for (const fs::path& backup : backup_copies(game, dir)) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(backup, ec);
    if (ec) continue;
    if (!newest || time >= newest_time) {  // of equal times the one listed later
      newest = backup;
      newest_time = time;
    }
  }
  if (!newest) return false;
  std::error_code ec;
  fs::create_directories(live.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  if ((ec = platform::rename_no_replace(*newest, live))) {
    return fail("Не вдалося повернути " + std::string(dir) + " з бекапу: " + os_error_text(ec));
  }
  fs::remove(game / "mods_backup", ec);  // only when empty
  return true;
}

}  // namespace zv
