/*
 * Takes an installed copy's voice banks out of the game tree, deletes a live beta copy and moves a
 * backup back into place. A stamp's word alone deletes nothing: recorded_bank finds the copy's own
 * file for a link, is_copy_of_bank compares it with the file in the game, and only a match is
 * removed. Both the stamp and the banks are read for that, so remove_stamp_links has to run while
 * the copies are still on disk.
 */
#include "release/backup_copies.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "release/manifest.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/files.h"

namespace zv {
namespace {

// Any read error counts as a difference, which leaves the game's file in place. The second file is
// asked for exactly as many bytes as the first one gave, so short reads cannot shift the blocks
// against each other.
bool same_contents(const fs::path& a, const fs::path& b) {
  platform::File first, second;
  if (first.open_read(a) || second.open_read(b)) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    std::size_t got_x = 0, got_y = 0;
    if (first.read_some(x.data(), x.size(), got_x)) return false;
    if (got_x > 0 && second.read_exact(y.data(), got_x)) return false;
    // At the end of the first file the second must end too; one byte more makes them differ.
    if (got_x == 0) return !second.read_some(y.data(), 1, got_y) && got_y == 0;
    if (!std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(got_x), y.begin())) return false;
  }
}

void remove_links_of(const fs::path& game, const fs::path& copy) {
  std::shared_ptr<const Stamp> stamp = copy_stamp(copy);
  if (!stamp) return;
  for (const std::string& link : stamp->links) {
    if (!is_voice_bank_link(link)) {
      log_line("посилання " + link + " у штампі " + path_text(copy) + " не веде до мовного банку, не чіпаю");
      continue;
    }
    const fs::path target = join_relative(game, link);
    const std::optional<fs::path> bank = recorded_bank(copy, *stamp, link);
    if (!bank || !is_copy_of_bank(target, *bank)) continue;
    // A file that cannot be removed is passed over and the remaining links still get their turn.
    std::error_code ec;
    fs::remove(target, ec);
  }
}

}  // namespace

std::optional<fs::path> recorded_bank(const fs::path& copy, const Stamp& stamp, std::string_view link) {
  const std::string_view name = final_name(link);
  for (const auto& [path, digest] : stamp.files) {
    if (final_name(path) != name || !is_safe_relative_path(path)) continue;
    const fs::path bank = join_relative(copy, path);
    std::uint64_t size = 0;
    // Only the error matters, the size is dropped. A failure here ends the search: a later path
    // with the same name is not tried.
    if (platform::TreeBeneath(copy).file_size(bank, size)) return std::nullopt;
    return bank;
  }
  return std::nullopt;
}

bool is_copy_of_bank(const fs::path& target, const fs::path& bank) {
  platform::FileInfo target_info, bank_info;
  if (platform::file_info(target, target_info) || platform::file_info(bank, bank_info)) return false;
  if (target_info.type != fs::file_type::regular || bank_info.type != fs::file_type::regular) return false;
  // For a hard link this answers without reading the files. Only separate files of equal size are
  // compared byte by byte.
  if (target_info.device == bank_info.device && target_info.file_id == bank_info.file_id) return true;
  return target_info.size == bank_info.size && same_contents(target, bank);
}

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
  // The channel must match exactly, so a stamp with "Beta" is refused like one without a channel.
  if (!stamp->channel || *stamp->channel != "beta") return fail("У mods\\" + name + " стоїть не бета-копія, її не чіпаю");
  if (std::error_code ec = delete_copy(game, dir, live)) {
    return fail("Не вдалося прибрати бета-версію " + name + ": " + os_error_text(ec));
  }
  return {};
}

std::vector<fs::path> backup_copies(const fs::path& game, std::string_view dir) {
  std::vector<fs::path> found;
  // The dash keeps other components out: "modZornivel-" matches neither modZornivelVideo-1 nor
  // modZornivel3.
  const std::string prefix = std::string(dir) + "-";
  std::error_code ec;
  fs::directory_iterator it(game / "mods_backup", ec);
  // A missing mods_backup sets `ec` at once and gives an empty list; an error midway ends the
  // listing with what was found so far.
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
    // A backup whose time cannot be read is left out of the choice instead of failing the restore.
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
  // Refuses to replace, so a copy that appeared at `live` after the check above is not
  // overwritten.
  if ((ec = platform::rename_no_replace(*newest, live))) {
    return fail("Не вдалося повернути " + std::string(dir) + " з бекапу: " + os_error_text(ec));
  }
  platform::remove_empty_folder(game / "mods_backup");
  return true;
}

}  // namespace zv
