// Times one state query of a component whose live copy holds 5,000 files, with
// a 20 MB vortex.deployment.json beside it and 200 Steam Workshop items.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "install/stamp.h"
#include "release/component_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5'000;
constexpr int kWorkshopItems = 200;
constexpr int kRuns = 9;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  const fs::path game = root / "game";
  fs::create_directories(game / "bin/x64_dx12");

  zv::Component component{"voice", "Озвучка гри", "modZornivel", "1.0", 0, {}, "20250101-0000"};
  zv::Stamp stamp{"voice", "1.0", "2025-01-01T00:00:00Z", {}, {}, std::nullopt, "20250101-0000", {}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "content/folder" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".bin";
    const std::string bytes(200 + i % 300, static_cast<char>('a' + i % 26));
    put(zv::mod_folder(game, "modZornivel") / path, bytes);
    zv::FileEntry entry;
    entry.path = path;
    entry.size = bytes.size();
    entry.sha256 = zv::sha256_hex(bytes);
    stamp.files[path] = entry.sha256;
    stamp.sizes[path] = entry.size;
    component.files.push_back(entry);
  }
  zv::write_stamp(zv::mod_folder(game, "modZornivel"), stamp);

  std::string vortex = "{\"files\":[";
  for (int i = 0; vortex.size() < 20'000'000; ++i) {
    vortex += "{\"relPath\":\"OtherMod" + std::to_string(i) + "\\\\content\\\\blob.bundle\",\"source\":\"x\"},";
  }
  vortex += "{}]}";
  put(game / "mods/vortex.deployment.json", vortex);

  const fs::path workshop = root / ".local/share/Steam/steamapps/workshop/content/292030";
  for (int i = 0; i < kWorkshopItems; ++i) {
    put(workshop / std::to_string(1000 + i) / "content/readme.txt", "x");
  }

  zv::PersistedSettings settings = zv::default_settings();
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    zv::ComponentState state = zv::detect_component_state(game, component, settings, std::nullopt);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (state.tampered || state.action) std::fprintf(stderr, "unexpected state\n");
  }
  std::sort(times.begin(), times.end());
  std::printf("component state, %d files, 20 MB vortex.deployment.json, %d Workshop items: median %.1f ms, best %.1f ms\n",
              kFiles, kWorkshopItems, times[kRuns / 2], times.front());
  if (!std::getenv("ZV_KEEP")) fs::remove_all(root); else std::printf("%s\n", root.c_str());
}
