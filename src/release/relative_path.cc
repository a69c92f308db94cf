#include "release/relative_path.h"

#include <vector>

namespace zv {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The segments between separators; consecutive separators give empty ones.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      segments.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  for (std::string_view segment : split_segments(path)) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

std::filesystem::path join_relative(const std::filesystem::path& folder, std::string_view relative) {
  // Built as one text: appending segment by segment would parse the path anew each time.
  std::u8string joined = folder.u8string();
  for (std::string_view segment : split_segments(relative)) {
    // An empty segment appends a separator unless the path already ends in one.
    if (!joined.empty() && joined.back() != u8'/' && joined.back() != u8'\\') joined += u8'/';
    joined.append(segment.begin(), segment.end());
  }
  return std::filesystem::path(std::move(joined));
}

}  // namespace zv
