// Undoing what an installed copy did to the game folder and bringing an
// earlier copy back: the game-tree links a copy's stamp lists, a live beta
// copy, and the backup copies `mods_backup/<dir>-*` of a component.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/stamp.h"

namespace zv {

// The copy's file for a game-tree link: the first path the stamp records
// with the link's file name, when it is a regular file of the copy reached
// through no link (a link there could name the game's own bank).
std::optional<std::filesystem::path> recorded_bank(const std::filesystem::path& copy, const Stamp& stamp,
                                                   std::string_view link);

// Whether the file at `target` is `bank` itself (the same file: volume and
// file number) or, where no hard link could be made, a byte-for-byte copy of
// it. A file that merely has the bank's name and size is not.
bool is_copy_of_bank(const std::filesystem::path& target, const std::filesystem::path& bank);

// Deletes the game-tree links listed in the stamps of `mods/<dir>` and
// `mods_off/<dir>`. Only a link the manifest's link rule allows is touched,
// and only where the file there is that copy's own bank (is_copy_of_bank),
// so no stamp can make it delete a file of the game. Never fails.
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
