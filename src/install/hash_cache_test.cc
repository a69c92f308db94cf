/*
 * Checks the cache file's format and the estimates drawn from it, against small files in a
 * temporary home. Tests either write the cache text by hand, to try malformed input, or store a
 * digest under the key of a game file as it is at that moment. Changing or removing the file
 * afterwards then shows when a lookup stops matching and the estimate falls back.
 */
#include "install/hash_cache.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HashCacheTest : public testing::TempHome {
 protected:
  fs::path game() const { return root() / "game"; }
  void write_cache(std::string_view text) { write("game/mods/.zornivel-hash.json", text); }
  // Caches the digest of the game file as it is now.
  void cache_game_file(const std::string& from_game, const std::string& digest) {
    platform::FileInfo info;
    ASSERT_FALSE(platform::file_info(game() / from_game, info));
    HashCache cache = load_hash_cache(game());
    cache[hash_cache_key(from_game, info)] = digest;
    ASSERT_FALSE(save_hash_cache(game(), cache));
  }
};

Patch patch_of(std::string from, std::uint64_t size) { return Patch{std::move(from), "http://x/p", size, "ab"}; }

FileEntry game_entry(std::optional<std::vector<Patch>> patches) {
  FileEntry entry;
  entry.path = "content/content0/uapc.w3speech";
  entry.size = 10;
  entry.from_game = "content/content0/plpc.w3speech";
  entry.patches = std::move(patches);
  return entry;
}

TEST_F(HashCacheTest, AnythingButAnObjectOfStringsLoadsEmpty) {
  EXPECT_TRUE(load_hash_cache(game()).empty());  // no file
  // A valid but empty object, a wrong value type, trailing text and a cut-off document all end the
  // same way; nothing read before the error is kept.
  for (const char* text : {"", "{}", "[]", R"({"a":1})", R"({"a":"x"} x)", R"({"a":"x")", "null"}) {
    write_cache(text);
    EXPECT_TRUE(load_hash_cache(game()).empty()) << text;
  }
  // Whitespace around the document is accepted, and of two equal keys the later value wins.
  write_cache(" \r\n\t{\"k\": \"first\", \"j\": \"x\", \"k\": \"last\"}\n ");
  EXPECT_EQ(load_hash_cache(game()), (HashCache{{"j", "x"}, {"k", "last"}}));
}

TEST_F(HashCacheTest, SavesPrettyWithKeysInByteOrder) {
  // Byte order puts B (0x42) before b (0x62), and the Cyrillic letter last because its UTF-8 form
  // starts with 0xD1. The quote and backslash in the first key test the escaping.
  HashCache cache{{"b|1|2|3", "ff"}, {"B\"q\\|1|0|0", "aa"}, {"ї|5|0|0", "01"}};
  EXPECT_EQ(hash_cache_to_text(cache),
            "{\n  \"B\\\"q\\\\|1|0|0\": \"aa\",\n  \"b|1|2|3\": \"ff\",\n  \"ї|5|0|0\": \"01\"\n}");
  EXPECT_EQ(hash_cache_to_text({}), "{}");
  ASSERT_FALSE(save_hash_cache(game(), cache));
  EXPECT_EQ(load_hash_cache(game()), cache);
  EXPECT_TRUE(fs::exists(game() / "mods/.zornivel-hash.json"));
}

TEST_F(HashCacheTest, KeysKeepThePathAsWrittenWithSizeAndLastWriteTime) {
  platform::FileInfo info;
  info.size = 1234;
  info.modified_seconds = 86400;
  info.modified_nanoseconds = 500000000;
  EXPECT_EQ(hash_cache_key("content/content0/plpc.w3speech", info), "content/content0/plpc.w3speech|1234|86400|500000000");
  // Separators are not normalised, so the same file spelled with backslashes has a different key.
  EXPECT_NE(hash_cache_key("content\\content0\\plpc.w3speech", info), hash_cache_key("content/content0/plpc.w3speech", info));
}

TEST_F(HashCacheTest, PatchForGameFileUsesOnlyTheCachedDigestOfTheUnchangedFile) {
  const std::string digest = sha256_hex("game bank");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first patch fits no digest used here, and the other two share one, so a match must give 40
  // while the fallback gives the largest, 50.
  const FileEntry entry = game_entry(std::vector<Patch>{patch_of("00", 7), patch_of(digest, 40), patch_of(digest, 50)});

  const fs::path bank = write("game/content/content0/plpc.w3speech", "game bank");
  EXPECT_EQ(patch_for_game_file(game(), entry), std::nullopt);  // never hashed: no patch, and no hashing here
  EXPECT_EQ(estimated_patch_size(game(), entry), 50u);          // not known yet: the largest

  cache_game_file(*entry.from_game, upper);
  ASSERT_TRUE(patch_for_game_file(game(), entry).has_value());
  EXPECT_EQ(patch_for_game_file(game(), entry)->size, 40u);  // the first match, case ignored
  EXPECT_EQ(estimated_patch_size(game(), entry), 40u);

  FileEntry backslashes = entry;
  backslashes.from_game = "content\\content0\\plpc.w3speech";
  EXPECT_EQ(patch_for_game_file(game(), backslashes), std::nullopt);  // another key

  // The content is the same, but the time is part of the key, so the cached digest no longer
  // applies.
  fs::last_write_time(bank, fs::last_write_time(bank) + 10s);  // touched: the next lookup misses
  EXPECT_EQ(patch_for_game_file(game(), entry), std::nullopt);
  cache_game_file(*entry.from_game, digest);
  EXPECT_EQ(load_hash_cache(game()).size(), 2u);  // old and new time both stay

  EXPECT_EQ(patch_for_game_file(game(), game_entry(std::nullopt)), std::nullopt);
  EXPECT_EQ(estimated_patch_size(game(), game_entry(std::nullopt)), 0u);
  EXPECT_EQ(estimated_patch_size(game(), game_entry(std::vector<Patch>{})), 0u);
  // The cache still holds both entries, but without the file there is no size or time to build a
  // key from.
  fs::remove(bank);
  EXPECT_EQ(estimated_patch_size(game(), entry), 50u);
}

TEST_F(HashCacheTest, EstimatedRecipePrefersTheSmallestUsableOne) {
  write("game/a.bin", "12345");
  // The address carries the size, so a result can be recognised by either.
  auto recipe = [](std::uint64_t size, std::vector<Source> sources) {
    return Assemble{"http://x/" + std::to_string(size), size, "ab", std::move(sources)};
  };
  const Source present{"a.bin", 5}, wrong_size{"a.bin", 6}, missing{"none.bin", 1};
  EXPECT_EQ(estimated_recipe(game(), {}), std::nullopt);
  EXPECT_EQ(estimated_recipe(game(), {recipe(9, {missing})})->size, 9u);
  // No recipe is usable, so the smallest of all counts. Two have size 3 and the same address; the
  // sources show that the earlier one was taken.
  auto unusable = estimated_recipe(game(), {recipe(5, {missing}), recipe(3, {wrong_size}), recipe(3, {missing})});
  EXPECT_EQ(unusable->url, "http://x/3");
  EXPECT_EQ(unusable->sources, std::vector<Source>{wrong_size});
  // Size 2 is the smallest but lacks its source, so the choice is between 8 and 6.
  EXPECT_EQ(estimated_recipe(game(), {recipe(2, {missing}), recipe(8, {present}), recipe(6, {present, present})})->size,
            6u);
}

}  // namespace
}  // namespace zv
