// Steam Workshop items of the game that hold a copy of one of the components.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Ids of the Workshop items holding a copy of the component, in the order
// found: the game's own library first, then Steam's libraries.
std::vector<std::string> find_workshop_copies(const std::filesystem::path& game_dir, std::string_view component_id);
// Whether the folder holds the component's marker within `depth` levels below.
bool has_component_marker(const std::filesystem::path& folder, std::string_view component_id, int depth);
// 1 to 20 ASCII digits.
bool is_valid_item_id(std::string_view text);

}  // namespace zv
