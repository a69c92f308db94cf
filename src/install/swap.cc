#include "install/swap.h"

#include <mutex>

#include "base/os_error.h"
#include "install/links.h"
#include "install/staging.h"
#include "platform/files.h"
#include "release/backup_copies.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "shell/files.h"

namespace zv {
namespace {

std::error_code link_in_place() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

// The two renames, the live copy's links already taken away.
Status put_staged_copy_live(const fs::path& game, std::string_view dir) {
  const fs::path live = mod_folder(game, dir);
  const fs::path staged = staging_folder(game, dir);
  const fs::path previous = previous_copy_folder(game, dir);
  std::error_code ec;
  fs::create_directories(live.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  {
    // The recovery waits while the live copy is away between the renames.
    std::lock_guard hold(swap_lock());
    if (entry_exists(previous)) {
      ec = platform::remove_tree(previous);
      if (ec) return fail("Не вдалося прибрати стару копію мода: " + os_error_text(ec));
    }
    // Only the staged folder itself goes live, never a link put in its place.
    if (platform::entry_type(staged) == fs::file_type::symlink) {
      return fail("Не вдалося замінити мод: " + os_error_text(link_in_place()));
    }
    if (entry_exists(live)) {
      if ((ec = platform::rename_no_replace(live, previous))) {
        return fail("Не вдалося замінити мод (можливо, файл відкрито): " + os_error_text(ec));
      }
    }
    if ((ec = platform::rename_no_replace(staged, live))) {
      (void)platform::rename_no_replace(previous, live);
      return fail("Не вдалося замінити мод: " + os_error_text(ec));
    }
    if (platform::entry_type(live) == fs::file_type::symlink) {
      (void)platform::remove_tree(live);  // the link itself
      (void)platform::rename_no_replace(previous, live);
      return fail("Не вдалося замінити мод: " + os_error_text(link_in_place()));
    }
  }
  // The new names reach the disk before anything relies on them.
  (void)platform::flush_to_disk(live.parent_path());
  (void)platform::flush_to_disk(staged.parent_path());
  remove_tree(previous);
  fs::remove(off_folder(game, dir).parent_path(), ec);  // only when empty
  return {};
}

}  // namespace

Status swap_mod_folder(const fs::path& game, std::string_view dir) {
  remove_stamp_links(game, dir);
  Status swapped = put_staged_copy_live(game, dir);
  // The old copy stayed live: so do its links into the game tree.
  if (!swapped) (void)sync_links(game, dir);
  return swapped;
}

Status install_component(const HttpClient& http, const fs::path& game, const Component& component,
                         const ProgressSink& report, const std::optional<std::string>& channel, InstallClock& clock,
                         bool* proved_whole) {
  StagedProof proved;
  if (Status staged = stage_component(http, game, component, channel, report, clock, &proved); !staged) return staged;
  if (Status swapped = swap_mod_folder(game, component.dir); !swapped) return swapped;
  const fs::path live = mod_folder(game, component.dir);
  if (proved.stamp) keep_written_stamp(live, proved.stamp, proved.stamp_version);
  Result<std::vector<std::string>> links = sync_links(game, component.dir);
  if (!links) return fail(links.error());
  // Only now, the old copy gone and the links made, is each file as the
  // state query will find it.
  remember_proved_digests(live, proved.digests);
  if (proved_whole) *proved_whole = proved.stamp != nullptr;
  return {};
}

}  // namespace zv
