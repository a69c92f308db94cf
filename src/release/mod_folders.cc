/*
 * Finds and reads the copies of a component kept beside the live one, and moves or deletes them by
 * renames that never overwrite. Stamps are cached by folder together with the version of their
 * file, so a lookup costs one metadata query while the file is unchanged. Recovery works from
 * which folders exist, not from any record of the swap, and holds swap_lock() throughout so that
 * it cannot act between a swap's two renames.
 */
#include "release/mod_folders.h"

#include "base/path_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "release/stamp.h"
#include "shell/file_memo.h"
#include "shell/files.h"

namespace zv {
namespace {

fs::path sibling(const fs::path& game, std::string_view parent, std::string_view dir, std::string_view suffix) {
  return game / parent / (std::string(dir) + std::string(suffix));
}

// A path exists when its own metadata can be read, whatever it is.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Moves `from` into `mods_off` under `to`; a failure leaves it for the next call.
void move_into_off(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  (void)platform::rename_no_replace(from, to);
}

// The stamps read, by copy folder.
FolderMemo<std::shared_ptr<const Stamp>>& kept_stamps() {
  static FolderMemo<std::shared_ptr<const Stamp>> memo;
  return memo;
}

}  // namespace

fs::path off_folder(const fs::path& game, std::string_view dir) { return sibling(game, "mods_off", dir, ""); }
fs::path staging_folder(const fs::path& game, std::string_view dir) { return sibling(game, "mods_off", dir, ".new"); }
fs::path previous_copy_folder(const fs::path& game, std::string_view dir) {
  return sibling(game, "mods_off", dir, ".old");
}

std::shared_ptr<const Stamp> copy_stamp(const fs::path& folder) {
  const fs::path file = folder / kStampFileName;
  platform::FileInfo info;
  if (platform::file_info(file, info)) return nullptr;
  const FileVersion version = file_version(info);
  const std::string key = path_text(folder);
  // A null value can be a hit as well: a stamp that could not be parsed is remembered and not
  // tried again until its file changes.
  if (auto known = kept_stamps().last(key); !known->empty() && known->begin()->second.version == version) {
    return known->begin()->second.value;
  }
  // Taken before the read, so a slow parse does not make the file look older than it was when
  // reading began.
  const auto now = std::chrono::system_clock::now();
  std::optional<Stamp> read = read_stamp(folder);
  auto stamp = read ? std::make_shared<const Stamp>(std::move(*read)) : nullptr;
  platform::FileInfo after;
  // The stamp is kept if the file had the same version before and after the read and that version
  // is settled; otherwise a write during the read could leave old content cached under the new
  // version.
  if (!platform::file_info(file, after) && file_version(after) == version && is_settled(version, now)) {
    kept_stamps().keep(key, {{std::string(kStampFileName), {version, stamp}}});
  }
  return stamp;
}

void keep_written_stamp(const fs::path& folder, std::shared_ptr<const Stamp> stamp, const FileVersion& written) {
  platform::FileInfo info;
  if (platform::file_info(folder / kStampFileName, info) || file_version(info) != written) return;
  kept_stamps().keep(path_text(folder), {{std::string(kStampFileName), {written, std::move(stamp)}}});
}

CopyKind inspect_copy(const fs::path& folder, std::shared_ptr<const Stamp>* stamp) {
  std::shared_ptr<const Stamp> read = copy_stamp(folder);
  CopyKind kind;
  if (read) {
    kind = {CopyKind::Kind::Stamped, read->version};
  } else if (is_folder(folder)) {
    kind = {CopyKind::Kind::Unstamped, {}};
  }
  if (stamp) *stamp = std::move(read);
  return kind;
}

void forget_kept_stamps() { kept_stamps().clear(); }

std::mutex& swap_lock() {
  static std::mutex lock;
  return lock;
}

void remove_tree(const fs::path& folder) { (void)platform::remove_tree(folder); }

std::error_code delete_copy(const fs::path& game, std::string_view dir, const fs::path& copy) {
  const fs::path gone = sibling(game, "mods_off", dir, ".gone");
  remove_tree(gone);  // left by an earlier run
  std::error_code ec;
  fs::create_directories(gone.parent_path(), ec);
  if (ec) return ec;
  // The rename does not replace, so if an old .gone folder could not be removed, this fails and
  // the copy stays where it was.
  if ((ec = platform::rename_no_replace(copy, gone))) return ec;
  remove_tree(gone);
  platform::remove_empty_folder(gone.parent_path());
  return {};
}

void recover_interrupted_swap(const fs::path& game, std::string_view dir) {
  // The mutex is not recursive: a caller that already holds swap_lock() would deadlock here.
  std::lock_guard hold(swap_lock());
  const fs::path live = mod_folder(game, dir);
  const fs::path stray_new = sibling(game, "mods", dir, ".new");
  const fs::path stray_old = sibling(game, "mods", dir, ".old");
  const fs::path staged = staging_folder(game, dir);
  const fs::path previous = previous_copy_folder(game, dir);

  remove_tree(sibling(game, "mods_off", dir, ".gone"));
  if (is_folder(stray_new)) {
    if (!entry_exists(staged)) {
      move_into_off(stray_new, staged);
    } else {
      remove_tree(stray_new);
    }
  }
  // Done before the check below, so one call can take mods/<dir>.old through mods_off and back to
  // mods/<dir> when the live copy is missing.
  if (is_folder(stray_old) && !entry_exists(previous)) move_into_off(stray_old, previous);
  if (entry_exists(previous) && !entry_exists(live)) {
    std::error_code ec;
    fs::create_directories(live.parent_path(), ec);  // `mods` may be gone too
    (void)platform::rename_no_replace(previous, live);
    return;
  }
  // If the live copy has no stamp file, both are left in place, since nothing shows that the new
  // one was finished.
  if (entry_exists(previous) && entry_exists(live / kStampFileName)) remove_tree(previous);
}

}  // namespace zv
