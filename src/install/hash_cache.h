// The hash cache `mods/.zornivel-hash.json`: the SHA-256 of each game file the
// launcher has hashed, keyed by its manifest path, size and last-write time,
// so an unchanged large game file is hashed once. With it, the cost of a
// file can be estimated without reading any game file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "release/manifest.h"

namespace zv {

// Key to lowercase hexadecimal digest, in ascending byte order of the keys.
using HashCache = std::map<std::string, std::string>;

std::filesystem::path hash_cache_path(const std::filesystem::path& game_dir);
// "path|size|seconds|nanoseconds", the path exactly as the manifest writes it.
std::string hash_cache_key(std::string_view path, const platform::FileInfo& info);

// The cache in its file; empty when the file is missing or not a valid cache.
HashCache load_hash_cache(const std::filesystem::path& game_dir);
std::string hash_cache_to_text(const HashCache& cache);
std::error_code save_hash_cache(const std::filesystem::path& game_dir, const HashCache& cache);

// The patch of a `from_game` entry that fits the game's file by its cached
// digest; never hashes the file.
std::optional<Patch> patch_for_game_file(const std::filesystem::path& game_dir, const FileEntry& entry);
// The bytes a `from_game` entry will download.
std::uint64_t estimated_patch_size(const std::filesystem::path& game_dir, const FileEntry& entry);
// The recipe whose document size counts for an assembled entry.
std::optional<Assemble> estimated_recipe(const std::filesystem::path& game_dir, const std::vector<Assemble>& recipes);

}  // namespace zv
