/*
 * Builds the chain through directory handles: each folder is made and opened relative to the one
 * above, so no path grows with the depth.
 */
#include "support/deep_tree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::testing {

#ifdef _WIN32
bool make_deep_tree(const std::filesystem::path&, int) { return false; }
#else
bool make_deep_tree(const std::filesystem::path& folder, int depth) {
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  int current = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; current >= 0 && level < depth; ++level) {
    // A failure of either call leaves -1, which ends the loop and makes the check below answer
    // false; the folders already made stay.
    const int next = ::mkdirat(current, "d", 0755) == 0 ? ::openat(current, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(current);
    current = next;
  }
  if (current < 0) return false;
  const int file = ::openat(current, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ::close(current);
  if (file < 0) return false;
  const bool written = ::write(file, "deep", 4) == 4;
  return ::close(file) == 0 && written;
}
#endif

}  // namespace zv::testing
