// Link sync: the voice banks a component's live copy brings for the game are
// made to exist in the game's own tree as hard links to the copy's files (a
// copy where the volume has no hard links), never over a file the launcher
// cannot tell as its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv {

// Makes the links the stamp of `mods/<dir>` lists; answers the links made.
// Nothing is touched while the game runs.
Result<std::vector<std::string>> sync_links(const std::filesystem::path& game, std::string_view dir);

// The first file (not a folder) named exactly `name` in the tree below
// `folder`, sub-folders searched where they are listed.
std::optional<std::filesystem::path> find_file_named(const std::filesystem::path& folder, std::string_view name);

}  // namespace zv
