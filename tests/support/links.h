// Symbolic links for tests that must show a link is never followed.
#pragma once

#include <filesystem>
#include <optional>

namespace zv::testing {

namespace fs = std::filesystem;

// Makes a symbolic link at `link` to `target` (a folder's when `folder`),
// which need not exist. False where the system makes none for this user:
// Windows without the right to make links, and Wine, whose
// CreateSymbolicLinkW reports success and makes nothing.
bool make_symbolic_link(const fs::path& target, const fs::path& link, bool folder = false);

// A folder `tree` with a file `plain.txt`, a subfolder `sub` holding
// `deep.txt` and a link `link` to the folder `outside` beside it, which holds
// `keep.txt`: the folder holding `tree` and `outside`, laid out below
// `folder`. Where the system makes no links, the tree scripts/windows-test.sh
// laid out with a POSIX link at ZV_LINK_FIXTURE, its files laid anew. Nothing
// where neither can be had.
std::optional<fs::path> make_linked_tree(const fs::path& folder);

// A folder whose entry `mods` is a link to a folder on another volume, where
// no hard link can reach: `folder`, its `mods` made a link to `elsewhere`,
// when that lies on another volume. Where the system makes no links, the
// folder scripts/windows-test.sh laid out at ZV_LINK_FIXTURE (`split`, its
// link to /dev/shm), emptied. Nothing where neither can be had.
std::optional<fs::path> folder_linked_across_volumes(const fs::path& folder, const fs::path& elsewhere);

}  // namespace zv::testing
