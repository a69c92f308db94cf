#include "support/links.h"

#include <cstdlib>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/files.h"

namespace zv::testing {
namespace {

void lay_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void lay_plain_entries(const fs::path& base) {
  lay_file(base / "tree" / "plain.txt", "x");
  lay_file(base / "tree" / "sub" / "deep.txt", "y");
  lay_file(base / "outside" / "keep.txt", "keep");
}

}  // namespace

bool make_symbolic_link(const fs::path& target, const fs::path& link, bool folder) {
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
  // The answer is not to be trusted (Wine's): only what is there counts.
  return platform::entry_type(link) == fs::file_type::symlink;
#else
  std::error_code ec;
  folder ? fs::create_directory_symlink(target, link, ec) : fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

std::optional<fs::path> make_linked_tree(const fs::path& folder) {
  lay_plain_entries(folder);
  if (make_symbolic_link(folder / "outside", folder / "tree" / "link", true)) return folder;
  const char* fixture = std::getenv("ZV_LINK_FIXTURE");
  if (fixture == nullptr || platform::entry_type(fs::path(fixture) / "tree" / "link") != fs::file_type::symlink) {
    return std::nullopt;
  }
  // Another test may have emptied it.
  lay_plain_entries(fixture);
  return fs::path(fixture);
}

}  // namespace zv::testing
