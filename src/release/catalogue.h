// The two components the launcher knows without any manifest, the component
// list made of the held manifest for the player's game folder, and the checks
// that operations on the game folder run first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Keeps of each component the files that apply to the settings' game folder
// (the first entry of each path) and recounts its size. Without a usable game
// folder the components stay as they are.
std::vector<Component> keep_files_for_game(std::vector<Component> components, const PersistedSettings& settings);

struct AppState;
// The components the launcher offers now: those of the held manifest (the
// catalogue's without one) with their files kept for the game folder.
std::vector<Component> component_list(AppState& state);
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
