#include "release/relative_path.h"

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

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  return each_segment(path, [](std::string_view segment) {
    return !(segment.empty() || segment == "." || segment == "..");
  });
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

}  // namespace zv
