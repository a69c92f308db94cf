// Times the state query of both components while the voice copy holds 5,000
// stamped files, with a 20 MB vortex.deployment.json beside it and 200 Steam
// Workshop items that each hold a copy of the voice-over (its marker three
// folders down). Warm: what earlier queries learnt is kept (the usual case of
// `get_state`); cold: nothing is, every small file is hashed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "figures.h"
#include "game/component_states.h"
#include "release/stamp.h"
#include "shell/file_memo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5'000;
constexpr int kWorkshopItems = 200;
constexpr int kRuns = 15;
// Held against the median of the warm runs; missing it changes the printed text, not the exit
// status.
constexpr double kWarmGoalMs = 16;

// Creates the parent folders first, since an ofstream makes the file but not the folders above it.
// The stream is a temporary, so it is flushed and closed before put returns.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void print(const char* what, const std::vector<double>& ms, const char* goal) {
  const zv::bench::Spread s = zv::bench::spread_of(ms);
  std::printf("%-6s min %7.2f  median %7.2f  max %7.2f ms   %s\n", what, s.min, s.median, s.max, goal);
  zv::bench::figure(std::string("state query of both components, ") + what, s.median, "ms");
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  // mkdtemp has written the folder's real name over the X's in pattern, so root can only be taken
  // from it now.
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  const fs::path game = root / "game";
  fs::create_directories(game / "bin/x64_dx12");

  // The stamp below repeats this version and the last string, and both get the same files and
  // digests, so the query should find the voice copy untouched and nothing to do.
  zv::Component voice{"voice", "Озвучка гри", "modZornivel", "1.0", 0, {}, "20250101-0000"};
  zv::Component video{"video", "Озвучка відеороликів", "modZornivelVideo", "1.0", 0, {}, "20250101-0000"};
  zv::Stamp stamp{"voice", "1.0", "2025-01-01T00:00:00Z", {}, {}, std::nullopt, "20250101-0000", {}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "content/folder" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".bin";
    // Sizes run from 200 to 499 bytes and the fill letter from a to z: file 327 is 'p' 227 times.
    // The two cycles realign after 3,900 files, so file 3900 is the first to repeat earlier bytes,
    // those of file 0.
    const std::string bytes(200 + i % 300, static_cast<char>('a' + i % 26));
    put(zv::mod_folder(game, voice.dir) / path, bytes);
    zv::FileEntry entry;
    entry.path = path;
    entry.size = bytes.size();
    entry.sha256 = zv::sha256_hex(bytes);
    stamp.files[path] = entry.sha256;
    stamp.sizes[path] = entry.size;
    voice.files.push_back(entry);
  }
  // Nothing is written under the video component's own folder, so its expected state is none.
  video.files.push_back(voice.files.front());
  zv::write_stamp(zv::mod_folder(game, voice.dir), stamp);

  std::string vortex = "{\"files\":[";
  for (int i = 0; vortex.size() < 20'000'000; ++i) {
    vortex += "{\"relPath\":\"OtherMod" + std::to_string(i) + "\\\\content\\\\blob.bundle\",\"source\":\"x\"},";
  }
  // Each entry above ends in a comma, so an empty object closes the list and keeps the JSON valid.
  vortex += "{}]}";
  put(game / "mods/vortex.deployment.json", vortex);

  const fs::path workshop = root / ".local/share/Steam/steamapps/workshop/content/292030";
  for (int i = 0; i < kWorkshopItems; ++i) {
    const fs::path item = workshop / std::to_string(1000 + i);
    put(item / "readme.txt", "x");
    put(item / "mods/modZornivel/content/blob0.bundle", "x");
    put(item / "mods/modZornivel/content/plpc.w3speech", "x");
  }
  // What the query keeps is learnt only from files older than the file
  // system's clock tick could blur; an installed copy is.
  std::this_thread::sleep_for(zv::kSettleTime + std::chrono::milliseconds(500));

  const zv::PersistedSettings settings = zv::default_settings();
  auto query = [&] {
    const auto start = std::chrono::steady_clock::now();
    const zv::ComponentState voice_state = zv::game_component_state(game, voice, settings, std::nullopt);
    const zv::ComponentState video_state = zv::game_component_state(game, video, settings, std::nullopt);
    // The clock is read before the states are checked, so the checks are not part of the figure.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // An unexpected state is reported on standard error; the run goes on and its time still
    // counts.
    if (voice_state.tampered || voice_state.action || voice_state.workshop_items.size() != kWorkshopItems ||
        video_state.state != zv::InstallState::none) {
      std::fprintf(stderr, "unexpected state\n");
    }
    return ms;
  };
  std::vector<double> cold, warm;
  for (int run = 0; run < kRuns; ++run) {
    // The order matters: forgetting makes the next query cold, and that query learns again what
    // the warm one right after it relies on.
    zv::forget_file_checks();
    cold.push_back(query());
    warm.push_back(query());
  }
  std::printf(
      "state query of both components: %d stamped files, 20 MB vortex.deployment.json, %d Workshop items "
      "with markers; %u cores, load %s\n",
      kFiles, kWorkshopItems, std::thread::hardware_concurrency(), zv::bench::load_average().c_str());
  char goal[64];
  std::snprintf(goal, sizeof goal, "goal: under %.0f ms (median), %s", kWarmGoalMs,
                zv::bench::spread_of(warm).median < kWarmGoalMs ? "met" : "not met");
  print("warm", warm, goal);
  print("cold", cold, "no goal; the hashing is spread over the cores");
  // Setting ZV_KEEP to any value, even an empty one, keeps the folder and prints its path.
  if (!std::getenv("ZV_KEEP"))
    fs::remove_all(root);
  else
    std::printf("%s\n", root.c_str());
}
