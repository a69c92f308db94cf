#include "game/workshop.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode.h"
#include "game/detection.h"
#include "platform/facility.h"
#include "platform/registry.h"
#include "shell/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr int kMarkerDepth = 4;

// A folder here is a real directory: links to folders are neither searched nor counted.
bool is_real_folder(const DirEntry& entry) { return entry.type == fs::file_type::directory; }

fs::path content_root(const fs::path& steamapps) { return steamapps / "workshop" / "content" / kSteamAppId; }

std::vector<fs::path> content_roots(const fs::path& game_dir) {
  std::vector<fs::path> roots;
  for (fs::path folder = game_dir; !folder.empty(); folder = folder.parent_path()) {
    if (equals_ignoring_ascii_case(path_text(folder.filename()), "steamapps")) {
      roots.push_back(content_root(folder));
      break;
    }
    if (folder == folder.parent_path()) break;
  }
  auto steam = platform::facility<platform::Registry>().read_string(platform::RegistryHive::current_user,
                                                                     R"(Software\Valve\Steam)", "SteamPath");
  if (!steam) return roots;
  for (const fs::path& library : steam_library_folders(fs::path(*steam))) {
    fs::path root = content_root(library / "steamapps");
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

}  // namespace

bool is_valid_item_id(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_component_marker(const fs::path& folder, std::string_view component_id, int depth) {
  DirListing listing(folder);
  while (auto entry = next_dir_entry(listing)) {
    const bool is_folder = is_real_folder(*entry);
    const std::string name = unicode_lower(path_text(entry->path.filename()));
    if (component_id == "voice" && !is_folder && name == "plpc.w3speech") return true;
    if (component_id == "video" && is_folder && name.rfind("modzornivelvideo", 0) == 0) return true;
    if (is_folder && depth > 0 && has_component_marker(entry->path, component_id, depth - 1)) return true;
  }
  return false;
}

std::vector<std::string> find_workshop_copies(const fs::path& game_dir, std::string_view component_id) {
  std::vector<std::string> ids;
  for (const fs::path& root : content_roots(game_dir)) {
    DirListing listing(root);
    while (auto entry = next_dir_entry(listing)) {
      if (!is_real_folder(*entry) || !has_component_marker(entry->path, component_id, kMarkerDepth)) continue;
      std::string id = path_text(entry->path.filename());
      if (is_valid_item_id(id)) ids.push_back(std::move(id));
    }
  }
  return ids;
}

}  // namespace zv
