// Assembly recipes: a file built on the player's machine from byte ranges of
// the game's own files plus a little new data, following a recipe document
// fetched from the release's servers.
//
// Recipe document (little-endian): "ZNASM1\0\0", a 32-bit header length H (at
// most 1 MiB), H bytes of JSON {"size": N, "sources": [{"path", "size"}...],
// "sha256": "..."}, then operations until the end: 1 (copy: u16 source index,
// u64 offset, u64 length) or 2 (data: u64 length, then the bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sha256.h"
#include "install/progress.h"
#include "platform/file.h"
#include "release/manifest.h"
#include "shell/http_client.h"

namespace zv {

inline constexpr std::string_view kRecipeMagic{"ZNASM1\0\0", 8};
inline constexpr std::uint32_t kRecipeHeaderLimit = 1024 * 1024;

// The recipe document's header.
struct Recipe {
  std::uint64_t size = 0;
  std::vector<Source> sources;
  std::string sha256;
};

Result<Recipe> read_recipe_header(std::string_view json);

// Whether every source is a safe path naming a regular game file of exactly
// its size (true for none).
bool sources_present(const std::filesystem::path& game_dir, const std::vector<Source>& sources);

// The recipes whose sources are present, smallest document first, equal sizes
// in manifest order.
std::vector<Assemble> select_recipes(const std::filesystem::path& game_dir, const std::vector<Assemble>& recipes);

// Builds `target` from the recipe document at `document`, reading the game's
// files; answers the SHA-256 of what was written. Every failure ends this
// recipe only. Below `root` (the target's own folder when empty) no link is
// followed to the target.
Result<std::string> build_from_recipe(const std::filesystem::path& document, const std::filesystem::path& game_dir,
                                      const std::filesystem::path& target, ProgressTracker& tracker,
                                      const std::filesystem::path& root = {});

// Builds the entry's file at `target` (inside the staging folder) by the first
// usable recipe whose result is the entry's file, downloading recipe
// documents into the staging folder's `.dl`. No link below the folder that
// holds the staging folder is followed.
Status assemble_file(const HttpClient& client, const std::filesystem::path& game_dir,
                     const std::filesystem::path& staging_folder, const FileEntry& entry,
                     const std::filesystem::path& target, ProgressTracker& tracker);

}  // namespace zv
