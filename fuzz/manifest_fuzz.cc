// Reads arbitrary bytes as a release manifest and checks it, for both
// channels. Every path the checks accept must stay below the folder it is
// joined onto.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "release/catalogue.h"
#include "release/manifest.h"
#include "release/manifest_fetch.h"
#include "release/relative_path.h"

namespace {

const std::filesystem::path kFolder = "/mods/modZornivel";

// The path is joined lexically and compared with the folder component by component, so no file has
// to exist. A result of /mods/x would stop the match at modZornivel and abort, and so would
// /mods/modZornivel2/x, which a plain string prefix test would let through.
void expect_below_folder(std::string_view path) {
  if (!zv::is_safe_relative_path(path)) std::abort();
  std::filesystem::path joined = zv::join_relative(kFolder, path).lexically_normal();
  // The four-iterator form stops at the shorter path, so a joined path with fewer components than
  // the folder is not read past its end.
  auto [end, ignored] = std::mismatch(kFolder.begin(), kFolder.end(), joined.begin(), joined.end());
  if (end != kFolder.end() || joined == kFolder) std::abort();
}

void expect_paths_below_folder(const std::vector<zv::FileEntry>& files) {
  for (const zv::FileEntry& entry : files) {
    expect_below_folder(entry.path);
    // Optional paths are checked only when present; an absent one has nothing to join.
    if (entry.from_game) expect_below_folder(*entry.from_game);
    for (const std::string& path : entry.requires_) expect_below_folder(path);
    for (const std::string& path : entry.unless) expect_below_folder(path);
    if (entry.link) expect_below_folder(*entry.link);
    for (const zv::Assemble& recipe : entry.assemble) {
      for (const zv::Source& source : recipe.sources) expect_below_folder(source.path);
    }
    (void)zv::file_parts(entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zv::Result<zv::Manifest> manifest = zv::read_manifest(text);
  // Input refused as a manifest ends the run normally; only an accepted path that breaks the rule
  // aborts.
  if (!manifest) return 0;
  for (bool beta : {false, true}) {
    zv::Result<zv::Manifest> checked = zv::check_release_manifest(*manifest, beta);
    // Refusal for one channel says nothing about the other, so the loop goes on instead of
    // returning.
    if (!checked) continue;
    expect_paths_below_folder(checked->files);
    for (const zv::Component& component : zv::manifest_components(*checked)) {
      expect_paths_below_folder(component.files);
    }
  }
  return 0;
}
