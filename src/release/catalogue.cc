#include "release/catalogue.h"

#include <string_view>
#include <unordered_set>
#include <system_error>

#include "app/app_config.h"
#include "base/path_text.h"
#include "release/relative_path.h"
#include "shell/app_state.h"

namespace zv {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVoiceId = "voice";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Component catalogue_component(const CatalogueEntry& entry, const std::optional<std::string>& build) {
  Component component;
  component.id = entry.id;
  component.name = entry.name;
  component.dir = entry.dir;
  component.build = build;
  return component;
}

bool applies_to_game(const FileEntry& entry, const fs::path& game_dir) {
  for (const std::string& path : entry.requires_) {
    if (!game_file_exists(game_dir, path)) return false;
  }
  for (const std::string& path : entry.unless) {
    if (game_file_exists(game_dir, path)) return false;
  }
  return true;
}

// Keeps the entries that apply to the game, the first of each path, and
// recounts the size from what is kept.
void filter_for_game(Component& component, const fs::path& game_dir) {
  std::vector<char> keep(component.files.size(), false);
  std::unordered_set<std::string_view> paths;
  paths.reserve(component.files.size());
  bool all = true;
  for (std::size_t i = 0; i < component.files.size(); ++i) {
    const FileEntry& entry = component.files[i];
    keep[i] = applies_to_game(entry, game_dir) && paths.insert(entry.path).second;
    all = all && keep[i];
  }
  if (!all) {
    std::vector<FileEntry> kept;
    for (std::size_t i = 0; i < component.files.size(); ++i) {
      if (keep[i]) kept.push_back(std::move(component.files[i]));
    }
    component.files = std::move(kept);
  }
  component.size = total_size(component.files);
}

}  // namespace

std::vector<CatalogueEntry> builtin_catalogue() {
  return {
      {"voice", "Озвучка гри", "modZornivel"},
      {"video", "Озвучка відеороликів", "modZornivelVideo"},
  };
}

std::string catalogue_name(std::string_view id) {
  for (CatalogueEntry& entry : builtin_catalogue()) {
    if (entry.id == id) return std::move(entry.name);
  }
  return std::string(id);
}

std::vector<Component> catalogue_components(const std::optional<std::string>& build) {
  std::vector<Component> components;
  for (const CatalogueEntry& entry : builtin_catalogue()) components.push_back(catalogue_component(entry, build));
  return components;
}

std::vector<Component> manifest_components(const Manifest& manifest) {
  if (!manifest.components.empty()) return manifest.components;
  if (manifest.channel) return catalogue_components(manifest.build);
  Component voice;
  voice.id = kVoiceId;
  voice.name = catalogue_name(kVoiceId);
  voice.dir = "modZornivel";
  voice.version = manifest.version;
  voice.files = manifest.files;
  voice.build = manifest.build;
  voice.size = total_size(voice.files);
  return {std::move(voice)};
}

std::vector<Component> keep_files_for_game(std::vector<Component> components, const PersistedSettings& settings) {
  Result<fs::path> game_dir = check_game_dir(settings);
  if (!game_dir) return components;
  for (Component& component : components) filter_for_game(component, *game_dir);
  return components;
}

std::vector<Component> component_list(AppState& state) {
  std::vector<Component> components;
  {
    auto held = state.manifest.lock();
    components = *held ? manifest_components(**held) : catalogue_components(std::nullopt);
  }
  // The settings lock is taken only after the manifest lock is released.
  return keep_files_for_game(std::move(components), settings_snapshot(state));
}

std::optional<std::string> cached_manifest_channel(AppState& state) {
  auto held = state.manifest.lock();
  return *held ? (*held)->channel : std::nullopt;
}

bool game_file_exists(const fs::path& game_dir, std::string_view relative) {
  return is_safe_relative_path(relative) && is_file(join_relative(game_dir, relative));
}

fs::path game_exe_path(const fs::path& game_dir) { return game_dir / "bin" / "x64_dx12" / "witcher3.exe"; }

GameExeKind check_game_exe(const fs::path& folder) {
  if (is_file(game_exe_path(folder))) return GameExeKind::found;
  if (is_file(folder / "bin" / "x64" / "witcher3.exe")) return GameExeKind::remaster;
  return GameExeKind::missing;
}

Result<fs::path> check_game_dir(const PersistedSettings& settings) {
  if (!settings.game_dir) return fail("Спершу вкажи теку з грою");
  fs::path folder = text_path(*settings.game_dir);
  if (check_game_exe(folder) != GameExeKind::found) {
    return fail(R"(У вибраній теці нема гри (bin\x64_dx12\witcher3.exe))");
  }
  return folder;
}

std::string launcher_version() { return std::string(kLauncherVersion); }

}  // namespace zv
