/*
 * Remembers the digests of game files in a JSON file under `mods` and uses them to estimate what
 * an update will download. Saving writes the whole map; loading gives back an empty one when the
 * file cannot be used, so a damaged cache costs no more than a miss. The estimates go from a
 * file's present size and time to its key, from the key to a digest, and from the digest to a
 * patch.
 */
#include "install/hash_cache.h"

#include <algorithm>

#include "base/sha256.h"
#include "install/assembly.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/files.h"
#include "release/relative_path.h"
#include "shell/files.h"

namespace zv {

namespace fs = std::filesystem;

fs::path hash_cache_path(const fs::path& game_dir) { return game_dir / "mods" / ".zornivel-hash.json"; }

std::string hash_cache_key(std::string_view path, const platform::FileInfo& info) {
  return std::string(path) + "|" + std::to_string(info.size) + "|" + std::to_string(info.modified_seconds) + "|" +
         std::to_string(info.modified_nanoseconds);
}

HashCache load_hash_cache(const fs::path& game_dir) {
  auto text = read_file(hash_cache_path(game_dir));
  if (!text) return {};
  try {
    return json::read_document<HashCache>(
        *text, [](json::Reader& r) { return json::read_map<std::string>(r, [](json::Reader& in) { return in.read_string(); }); });
  } catch (const json::Error&) {
    return {};
  }
}

std::string hash_cache_to_text(const HashCache& cache) {
  return json::pretty(json::object_of(cache));
}

// Written in `mods` as it stands (it may be a link to another volume), never
// through a link planted at the cache's or its temporary's name.
std::error_code save_hash_cache(const fs::path& game_dir, const HashCache& cache) {
  const fs::path file = hash_cache_path(game_dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return ec;
  // The parent folder is the boundary for the write, so `mods` has to exist by now.
  return platform::write_file_beneath(file.parent_path(), file, hash_cache_to_text(cache));
}

std::optional<Patch> patch_for_game_file(const fs::path& game_dir, const FileEntry& entry) {
  // The path comes from the manifest, so it is checked before being joined to the game folder.
  if (!entry.from_game || !is_safe_relative_path(*entry.from_game)) return std::nullopt;
  platform::FileInfo info;
  if (platform::file_info(join_relative(game_dir, *entry.from_game), info)) return std::nullopt;
  const HashCache cache = load_hash_cache(game_dir);
  // The key is built from the file's present size and time, so a digest cached before a change is
  // not found.
  auto cached = cache.find(hash_cache_key(*entry.from_game, info));
  if (cached == cache.end() || !entry.patches) return std::nullopt;
  for (const Patch& patch : *entry.patches) {
    if (same_digest(patch.from_sha256, cached->second)) return patch;
  }
  return std::nullopt;
}

std::uint64_t estimated_patch_size(const fs::path& game_dir, const FileEntry& entry) {
  if (auto patch = patch_for_game_file(game_dir, entry)) return patch->size;
  // Without a known digest the largest patch is assumed: sizes 7, 40 and 50 give 50.
  if (!entry.patches || entry.patches->empty()) return 0;
  return std::max_element(entry.patches->begin(), entry.patches->end(),
                          [](const Patch& a, const Patch& b) { return a.size < b.size; })
      ->size;
}

std::optional<Assemble> estimated_recipe(const fs::path& game_dir, const std::vector<Assemble>& recipes) {
  // The front of the usable recipes is taken as the estimate, so the order `select_recipes` gives
  // them matters here.
  std::vector<Assemble> usable = select_recipes(game_dir, recipes);
  if (!usable.empty()) return usable.front();
  if (recipes.empty()) return std::nullopt;
  // min_element keeps the first of equal sizes.
  return *std::min_element(recipes.begin(), recipes.end(),
                           [](const Assemble& a, const Assemble& b) { return a.size < b.size; });
}

}  // namespace zv
