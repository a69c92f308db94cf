// The update a game start or the release check may bring in before or while
// the game runs: which components have one, what names it, and how much it
// still has to download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "release/manifest.h"
#include "shell/settings.h"

namespace zv {

struct AppState;

// An update of the components that have one, with what names it.
struct PendingUpdate {
  std::filesystem::path game;
  std::vector<Component> components;  // never empty
  std::string version;                // headline_version of the components
};

// The components whose pending action is an update, in the component list's
// order. No other action is ever carried out before a game start.
std::vector<Component> components_needing_update(AppState& state, const std::filesystem::path& game,
                                                 const PersistedSettings& settings);

// The version that names an update: the voice component's, else the first
// component's. The list is not empty.
std::string headline_version(const std::vector<Component>& components);

// The bytes of a piece already in the staging copy's download folder, at most
// the piece's size.
std::uint64_t partial_download_size(const std::filesystem::path& staging, std::string_view key, std::uint64_t size);

// The bytes an update of the component downloads: its files less those the
// live copy already holds, by patch size where a patch rebuilds a file, less
// what an unfinished staging run has downloaded. Reads no file's content
// beyond the live copy's small files.
std::uint64_t update_download_cost(const std::filesystem::path& game, const Component& component);

// The bytes an update of the components downloads; a component whose staged
// copy is ready costs nothing, as it is only swapped in.
std::uint64_t pending_download_size(const std::filesystem::path& game, const std::vector<Component>& components);

}  // namespace zv
