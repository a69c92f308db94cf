// The two components the launcher knows without any manifest, the component
// list made of the held manifest for the player's game folder, and the checks
// that operations on the game folder run first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "release/manifest.h"
#include "shell/settings.h"

namespace zv {

struct CatalogueEntry {
  std::string id;
  std::string name;  // shown by the page
  std::string dir;   // the mod folder in the game's `mods`
};

// `voice` then `video`; the order is the component list's without a manifest.
std::vector<CatalogueEntry> builtin_catalogue();
// The catalogue name of an id (matched exactly), else the id itself.
std::string catalogue_name(std::string_view id);

// One component per catalogue row, without version or files, with the build.
std::vector<Component> catalogue_components(const std::optional<std::string>& build);
// The manifest's components; for the legacy form its one `voice` component;
// for a manifest with a channel and no components the catalogue's.
std::vector<Component> manifest_components(const Manifest& manifest);

// A list of components shared read-only: a copy of it is a pointer's copy,
// never one of the files.
class ComponentList {
 public:
  explicit ComponentList(std::shared_ptr<const std::vector<Component>> components)
      : components_(std::move(components)) {}

  std::vector<Component>::const_iterator begin() const { return components_->begin(); }
  std::vector<Component>::const_iterator end() const { return components_->end(); }
  std::size_t size() const { return components_->size(); }
  const Component& operator[](std::size_t i) const { return (*components_)[i]; }

 private:
  std::shared_ptr<const std::vector<Component>> components_;
};

struct AppState;
// The components the launcher offers now: those of the held manifest (the
// catalogue's without one), each with the files that apply to the settings'
// game folder (the first entry of each path) and its size recounted; without
// a usable game folder, as they are. The list made last is kept and answered
// again while the manifest, the game folder and what it holds of the files
// the entries' conditions name are the same.
ComponentList component_list(AppState& state);
// The channel of the held manifest, if one is held and has a channel.
std::optional<std::string> cached_manifest_channel(AppState& state);

// Whether a game-relative path from the manifest names a regular file in the
// game folder; an unsafe path names none.
bool game_file_exists(const std::filesystem::path& game_dir, std::string_view relative);

// bin/x64_dx12/witcher3.exe in the game folder; existence is not looked at.
std::filesystem::path game_exe_path(const std::filesystem::path& game_dir);

enum class GameExeKind { found, remaster, missing };
// Which edition's executable the folder holds.
GameExeKind check_game_exe(const std::filesystem::path& folder);
// The settings' game folder when it holds the current edition, else the message.
Result<std::filesystem::path> check_game_dir(const PersistedSettings& settings);

// The launcher's own version, as dotted numbers.
std::string launcher_version();

}  // namespace zv
