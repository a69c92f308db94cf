// Paths to and from UTF-8 text. On Windows std::filesystem reads a narrow text
// in the C runtime's code page, not as UTF-8, so every UTF-8 text (a stored
// setting, a store's record, the environment) becomes a path through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// The path a UTF-8 text names.
std::filesystem::path text_path(std::string_view text);
// The text of a path; bytes (Linux) or UTF-16 units (Windows) without a text
// form become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zv
