/*
 * Lays out folders with symbolic links in them for the tests. Both tree builders first try to make
 * the link below the caller's folder, and otherwise fall back on a tree prepared beforehand and
 * named by ZV_LINK_FIXTURE, after checking that its link is really there. The fallback is shared
 * between tests, so its contents are laid anew or emptied on each use. Callers must work in the
 * folder returned, which may not be the one they passed.
 */
#include "support/links.h"

#include <cstdlib>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file.h"
#include "platform/files.h"

namespace zv::testing {
namespace {

void lay_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool on_one_volume(const fs::path& a, const fs::path& b) {
  platform::FileInfo first, second;
  return !platform::file_info(a, first) && !platform::file_info(b, second) && first.device == second.device;
}

// Keeps the folder itself. An entry that is a link is removed as a link, its target untouched.
void empty_folder(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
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
  // Comes first because the link is made inside `tree`, which must exist by then.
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

std::optional<fs::path> folder_linked_across_volumes(const fs::path& folder, const fs::path& elsewhere) {
  fs::create_directories(folder);
  // The volumes are compared before the link is made, so a folder on the same volume as
  // `elsewhere` gets no link.
  if (!on_one_volume(folder, elsewhere) && make_symbolic_link(elsewhere, folder / "mods", true)) return folder;
  const char* fixture = std::getenv("ZV_LINK_FIXTURE");
  if (fixture == nullptr) return std::nullopt;
  const fs::path split = fs::path(fixture) / "split";
  if (platform::entry_type(split / "mods") != fs::file_type::symlink) return std::nullopt;
  // What an earlier test left, on both sides of the link (which Wine does not remove).
  empty_folder(split / "mods");
  for (const fs::directory_entry& entry : fs::directory_iterator(split)) {
    // The link is kept because it cannot be made again here.
    if (entry.path().filename() != "mods") fs::remove_all(entry.path());
  }
  return split;
}

}  // namespace zv::testing
