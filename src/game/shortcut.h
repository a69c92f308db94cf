// The game's desktop shortcuts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace zv {

struct DesktopShortcutScan {
  std::vector<std::filesystem::path> to_fix;  // the game's shortcuts without -debugscripts
  std::size_t ok = 0;                         // the game's shortcuts with it
};

}  // namespace zv
