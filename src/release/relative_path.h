// Relative paths that come from a server (manifest, recipe) or a stamp: the one
// test that they stay below the folder they are joined onto, and the joining.
#pragma once

#include <filesystem>
#include <string_view>

namespace zv {

// True for a non-empty path of ordinary names separated by `/` or `\`: no
// leading separator, no empty, "." or ".." segment, and, on every system
// alike, only names that Windows keeps as they are written: no `:` (drive
// letters, streams), none of `<>"|?*` or control characters, no name ending
// in a dot or a blank (Windows drops those, so "x." is "x" and ".. " is ".."),
// and no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in
// any letter case, alone or before a dot: "nul.txt" is the device too).
bool is_safe_relative_path(std::string_view path);

// The path placed under the folder, split at every `/` and `\` on every
// platform. It checks nothing itself: join only what is_safe_relative_path
// accepted.
std::filesystem::path join_relative(const std::filesystem::path& folder, std::string_view relative);

// The last name of a relative path, split at `/` and `\` as join_relative splits it.
std::string_view final_name(std::string_view path);

}  // namespace zv
