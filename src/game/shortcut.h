// The game's desktop shortcuts: finding those that start the game without
// -debugscripts, rewriting them, making one when there is none; and the
// launcher's own shortcut in the game folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv {

namespace fs = std::filesystem;

struct DesktopShortcutScan {
  std::vector<fs::path> to_fix;  // the game's shortcuts without -debugscripts
  std::size_t ok = 0;            // the game's shortcuts with it
};

inline constexpr std::string_view kGameShortcutName = "Відьмак 3.lnk";
inline constexpr std::string_view kLauncherShortcutName = "Веларин.lnk";
// Shortcut files of this size or more are never read.
inline constexpr std::uintmax_t kShortcutSizeLimit = 1 << 20;

// Whether the bytes, with ASCII capitals lowered, hold the lower-case needle
// as single bytes or as UTF-16LE code units, at any offset.
bool bytes_contain_ci(std::string_view bytes, std::string_view needle);

struct ShortcutClass {
  bool passes_option = false;    // holds -debugscripts
  bool current_edition = false;  // holds x64_dx12
};
// What a shortcut's bytes say; nothing when it does not start the game.
std::optional<ShortcutClass> classify_shortcut(std::string_view bytes);

// The user's desktop, then the public one ($PUBLIC/Desktop) when PUBLIC is set.
std::vector<fs::path> desktop_folders();
// The game's .lnk files on the desktops. Never fails: what cannot be read
// counts as absent.
DesktopShortcutScan scan_desktop_shortcuts();

// Writes a link to the game's executable of the edition (the current one
// when the older is gone) with "-debugscripts" and then `kept_arguments`,
// the executable's folder as working folder and the executable as icon,
// replacing the file at `path`.
Status write_game_shortcut(const fs::path& game_dir, const fs::path& path, bool current_edition,
                           std::string_view kept_arguments = {});

// Rewrites the game's shortcuts that lack the option (keeping a one-time
// backup of each and the player's other arguments), or makes one on the
// user's desktop when there is none. Answers the player's message; one
// repair runs at a time.
Result<std::string> fix_desktop_shortcuts(const fs::path& game_dir);

// Puts the launcher's shortcut into the game folder unless something of that
// name is there; failures leave it missing, silently.
void ensure_launcher_shortcut(const fs::path& game_dir);

}  // namespace zv
