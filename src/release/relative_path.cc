#include "release/relative_path.h"

#include <array>

#include "base/ascii.h"

namespace zv {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls `take` with each segment between separators, in order; consecutive
// separators give empty ones. Stops early when `take` answers false.
template <class Take>
bool each_segment(std::string_view path, Take take) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (!take(path.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

bool is_forbidden_character(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::string_view(R"(:<>"|?*)").find(c) != std::string_view::npos;
}

// A device name of Windows, which no folder can hold as a file: the name's
// part before its first dot, blanks at its end dropped as Windows drops them.
bool is_device_name(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kNames) {
    if (equals_ignoring_ascii_case(stem, name)) return true;
  }
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) return false;
  std::string_view number = stem.substr(3);
  // A digit, or the superscript one, two or three that Windows counts as one.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" || number == "\u00B2" ||
         number == "\u00B3";
}

bool is_safe_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (segment.back() == '.' || segment.back() == ' ') return false;
  for (char c : segment) {
    if (is_forbidden_character(c)) return false;
  }
  return !is_device_name(segment);
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  return each_segment(path, is_safe_segment);
}

std::filesystem::path join_relative(const std::filesystem::path& folder, std::string_view relative) {
  // Built as one text: appending segment by segment would parse the path anew each time.
  std::u8string joined = folder.u8string();
  each_segment(relative, [&](std::string_view segment) {
    // An empty segment appends a separator unless the path already ends in one.
    if (!joined.empty() && joined.back() != u8'/' && joined.back() != u8'\\') joined += u8'/';
    joined.append(segment.begin(), segment.end());
    return true;
  });
  return std::filesystem::path(std::move(joined));
}

std::string_view final_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace zv
