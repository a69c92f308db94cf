// Times the state view the page loads at start and after most changes
// (`get_state`, answered on the main thread, so within a frame), with a 5 MB
// localconfig.vdf in the Steam account, a 20 MB vortex.deployment.json and an
// installed voice copy of 1,000 files in the game folder, and the parts it
// spends its time in. The launch-option status looks at every account's
// localconfig.vdf until it finds an outcome to hold: while the option is
// missing (and the client closed) it looks on every call, and what it judged
// of an unchanged file is kept; once the option is there the outcome is held.
// The first call of each kind reads everything; the figures are of the calls
// after it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "figures.h"
#include "game/component_states.h"
#include "game/launch_flag.h"
#include "game/steamcfg.h"
#include "launcher/shell_commands.h"
#include "localconfig_fixture.h"
#include "relay/relay_status.h"
#include "release/manifest_load.h"
#include "release/stamp.h"
#include "shell/app_state.h"
#include "shell/file_memo.h"
#include "shell/http_client.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1'000;
constexpr int kRuns = 15;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

template <class Call>
double time_once(Call call) {
  auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class Call>
std::pair<double, double> time_calls(Call call) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[kRuns / 2], times.back()};
}

constexpr double kFrameMs = 16;

void print(const char* what, std::pair<double, double> figures, bool goal = false) {
  std::printf("%-44s %8.2f ms %8.2f ms", what, figures.first, figures.second);
  if (goal) std::printf("   goal: under %.0f ms (median), %s", kFrameMs, figures.first < kFrameMs ? "met" : "not met");
  std::printf("\n");
  zv::bench::figure(std::string("get_state, ") + what, figures.first, "ms");
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  ::setenv("ProgramData", (root / "ProgramData").c_str(), 1);

  const fs::path steam = root / ".local/share/Steam";
  const std::string localconfig = zv::bench::generated_localconfig(5 * 1024 * 1024);
  put(steam / "userdata/12345/config/localconfig.vdf", localconfig);
  put(steam / "steamapps/appmanifest_292030.acf", "\"AppState\"\n{\n\t\"installdir\"\t\t\"The Witcher 3\"\n}\n");
  const fs::path game = steam / "steamapps/common/The Witcher 3";
  put(game / "bin/x64_dx12/witcher3.exe", "MZ");

  zv::Stamp stamp{"voice", "1.0", "2025-01-01T00:00:00Z", {}, {}, std::nullopt, "20250101-0000", {}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "content/folder" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".w3speech";
    const std::string bytes(200 + i % 300, static_cast<char>('a' + i % 26));
    put(zv::mod_folder(game, "modZornivel") / path, bytes);
    stamp.files[path] = zv::sha256_hex(bytes);
    stamp.sizes[path] = bytes.size();
  }
  zv::write_stamp(zv::mod_folder(game, "modZornivel"), stamp);
  std::string vortex = "{\"files\":[";
  for (int i = 0; vortex.size() < 20'000'000; ++i) {
    vortex += "{\"relPath\":\"OtherMod" + std::to_string(i) + "\\\\content\\\\blob.bundle\",\"source\":\"x\"},";
  }
  vortex += "{}]}";
  put(game / "mods/vortex.deployment.json", vortex);

  // What the state query keeps between calls is learnt only from files older
  // than the file system's clock tick could blur; an installed copy is.
  std::this_thread::sleep_for(zv::kSettleTime + std::chrono::milliseconds(500));

  zv::set_relay_status_inputs({.look_up_launch_flag = [](const zv::PersistedSettings& settings) {
    return zv::look_up_launch_flag(settings.store.value_or(""), settings.game_dir.value_or(""));
  }});
  zv::PersistedSettings settings = zv::default_settings();
  settings.game_dir = game.string();
  settings.store = "steam";
  settings.game_confirmed = true;
  auto http = zv::HttpClient::create({});
  if (!http) return 1;
  zv::AppState state(*http, settings, zv::Queue{});

  auto state_view = [&] {
    if (zv::get_state(state).components.size() != 2) std::fprintf(stderr, "unexpected view\n");
  };
  std::printf("get_state, 5 MB localconfig.vdf, 20 MB vortex.deployment.json, %d installed files; load %s\n", kFiles,
              zv::bench::load_average().c_str());
  std::printf("%-44s %11s %11s\n", "", "median", "worst");
  const double first = time_once(state_view);
  print("first call: every file read", {first, first});
  print("option missing: looked at on every call", time_calls(state_view), true);
  print("  of it, component_states", time_calls([&] { zv::component_states(state); }));
  print("  of it, build_relay_status", time_calls([&] { zv::build_relay_status(state); }));
  zv::forget_steam_localconfigs();
  const double first_look = time_once([&] { zv::build_relay_status(state); });
  print("  of it, the first look at the accounts", {first_look, first_look});
  put(steam / "userdata/12345/config/localconfig.vdf", *zv::add_debugscripts_option(localconfig));
  print("option present: outcome held", time_calls(state_view), true);
  state.settings.lock()->game_confirmed = false;
  print("folder not confirmed: detection too", time_calls(state_view));
  if (!std::getenv("ZV_KEEP"))
    fs::remove_all(root);
  else
    std::printf("%s\n", root.c_str());
}
