// Steam Workshop items of the game that hold a copy of one of the components.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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

// What one run of the unsubscribe mode reported.
struct UnsubscribeHelperResult {
  std::vector<std::string> done;     // ids reported "ok" or "skip", in line order
  std::optional<std::string> error;  // the message of the last line carrying an error

  bool operator==(const UnsubscribeHelperResult&) const = default;
};

// Reads the mode's output lines; output that is not UTF-8 reads as empty.
UnsubscribeHelperResult parse_unsubscribe_output(std::string_view output);

// How long a child run may take for that many items: the time to load and
// initialise Steam's library, and each item's own wait for Steam.
std::chrono::milliseconds unsubscribe_time_limit(std::size_t items);

// Runs the program's own executable in the unsubscribe mode for the valid
// ids, with the game folder's steam_api64.dll, and reads what it reported.
// Blocks until the child ends or is ended at its time limit.
UnsubscribeHelperResult run_unsubscribe_helper(const std::filesystem::path& game_dir,
                                               const std::vector<std::string>& ids);

}  // namespace zv
