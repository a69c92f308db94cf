// Undoing what an installed copy did to the game folder and bringing an
// earlier copy back: the game-tree links a copy's stamp lists, a live beta
// copy, and the backup copies `mods_backup/<dir>-*` of a component.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv {

// Deletes the game-tree links listed in the stamps of `mods/<dir>` and
// `mods_off/<dir>`. Only a link the manifest's link rule allows is touched,
// so a foreign stamp can never delete a file of the game. Never fails.
void remove_stamp_links(const std::filesystem::path& game, std::string_view dir);

// Deletes `mods/<dir>` when it is the launcher's beta copy; refuses any other
// copy. Succeeds when there is none.
Status remove_beta_copy(const std::filesystem::path& game, std::string_view dir);

// Moves the most recently written backup of the component into `mods/<dir>`
// when there is no live copy. Answers whether a backup was moved.
Result<bool> restore_backup_copy(const std::filesystem::path& game, std::string_view dir);

// The backup copies of a component: folders in `mods_backup` named `<dir>-…`
// (exact letter case), in listing order.
std::vector<std::filesystem::path> backup_copies(const std::filesystem::path& game, std::string_view dir);

}  // namespace zv
