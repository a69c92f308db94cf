// Full installs of 500, 5,000 and 50,000 files and updates that change one of
// them, through the commands the page calls (fetch_manifest, then
// apply_components, each to its answer) against a loopback release server,
// beside the tools a user would compare, in the same rounds: the update
// against `rsync -a -c` bringing a copy of the old release to the new one (it
// reads every file on both sides), the full install against one `curl -K`
// fetching every file over one connection, followed by `openssl dgst -sha256`
// of every file. A last row installs 500 files from a server that delays
// every new connection and every answer, as a distant one would, where only a
// kept connection keeps the install near curl's. Files of 16 KiB in folders of
// 100; `sync` before every timed step. The best of the rounds is printed, the
// ratio is the median of the rounds' ratios. Figures only; nothing is
// asserted. ZV_ROUNDS sets the number of rounds (3); ZV_FILES the sizes
// measured, leaving out the distant server's row.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "figures.h"
#include "host/headless_host.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/task_runtime.h"
#include "support/test_release.h"

namespace fs = std::filesystem;
using zv::testing::served_file;

namespace {

constexpr std::array<int, 3> kSizes{500, 5'000, 50'000};
constexpr std::size_t kFileBytes = 16 * 1024;
constexpr int kDistantFiles = 500;
constexpr auto kConnectionDelay = std::chrono::milliseconds(5);
constexpr auto kAnswerDelay = std::chrono::milliseconds(2);
constexpr double kUpdateGoal = 1.0;       // of rsync -a -c
constexpr double kInstallGoal = 1.2;      // of curl -K + openssl dgst
constexpr int kConnectionsGoal = 10;      // for 500 files
const std::string kManifestPath = "/launcher/manifest.json";

// ZV_FILES picks the sizes measured ("50000", "500,5000"); all of them when unset.
std::vector<int> sizes() {
  const char* text = std::getenv("ZV_FILES");
  if (!text) return {kSizes.begin(), kSizes.end()};
  std::vector<int> picked;
  for (const char* at = text; *at;) {
    char* end = nullptr;
    const long files = std::strtol(at, &end, 10);
    if (end == at) break;
    if (files > 0) picked.push_back(static_cast<int>(files));
    at = *end == ',' ? end + 1 : end;
  }
  return picked;
}

int rounds() {
  const char* text = std::getenv("ZV_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 3;
}

double seconds_of(const std::function<void()>& work) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Ours and the tool's, round by round.
struct Rounds {
  std::vector<double> ours, theirs;

  void add(double our, double their) {
    ours.push_back(our);
    theirs.push_back(their);
  }
  double best() const { return *std::min_element(ours.begin(), ours.end()); }
  double best_theirs() const { return *std::min_element(theirs.begin(), theirs.end()); }
  double ratio() const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    return zv::bench::spread_of(ratios).median;
  }
  // `goal`: the most ours/theirs should be, 0 for none.
  void print(const std::string& what, const std::string& tool, double goal) const {
    std::printf("%-62s %8.3f s  %-24s %8.3f s  %6.2fx\n", what.c_str(), best(), tool.c_str(), best_theirs(), ratio());
    zv::bench::figure(what, best(), "s", tool, best_theirs(), ratio(), goal > 0 ? zv::bench::at_most(ratio(), goal) : "");
  }
};

// The launcher's core as the shell runs it, with the real command table, its
// game folder set and confirmed and its release manifest on `server`.
class Launcher {
 public:
  Launcher(const fs::path& game, const zv::testing::ReleaseServer& server) : app_(host_, runtime_, zv::command_bodies()) {
    write_file(game / "bin/x64_dx12/witcher3.exe", "MZ");
    zv::PersistedSettings settings = zv::default_settings();
    settings.game_dir = game.string();
    settings.game_confirmed = true;
    settings.channel = "stable";
    settings.manifest_url = server.url(kManifestPath);
    app_.manage(std::make_unique<zv::AppState>(*zv::HttpClient::create({}), settings, zv::Queue{}));
  }

  // The page's way: the manifest fetched, then the changes applied.
  void fetch_and_apply() {
    call("fetch_manifest");
    call("apply_components");
  }

 private:
  void call(const std::string& command) {
    std::promise<std::pair<bool, std::string>> answer;
    zv::dispatch_call(app_, zv::Call{command, "{}", zv::Responder([&](bool ok, std::string text) {
                                       answer.set_value({ok, std::move(text)});
                                     })});
    auto [ok, text] = answer.get_future().get();
    if (!ok) std::fprintf(stderr, "%s failed: %s\n", command.c_str(), text.c_str());
  }

  zv::testing::HeadlessHost host_;
  zv::TaskRuntime runtime_;
  zv::App app_;
};

// One release, its files on the server and on disk as the tools' copies.
struct Release {
  zv::Component component;
  std::vector<std::string> bytes;  // of each file
};

Release make_release(zv::testing::ReleaseServer& server, int files, int changed) {
  Release release;
  std::vector<zv::FileEntry> entries;
  for (int i = 0; i < files; ++i) {
    std::string bytes = i == changed ? "changed in the update of " + std::to_string(files)
                                     : zv::testing::test_bytes(kFileBytes, static_cast<unsigned>(i));
    entries.push_back(served_file(server, "content/d" + std::to_string(i / 100) + "/f" + std::to_string(i), bytes));
    release.bytes.push_back(std::move(bytes));
  }
  release.component = zv::testing::make_component("video", "modZornivelVideo", changed < 0 ? "1.0" : "1.1", entries);
  return release;
}

void write_tree(const fs::path& folder, const Release& release) {
  for (std::size_t i = 0; i < release.bytes.size(); ++i) {
    write_file(folder / release.component.files[i].path, release.bytes[i]);
  }
}

// One curl for every file of the release, over one connection, then the
// digests of what it fetched.
std::function<void()> curl_and_digests(const fs::path& root, const Release& release, const fs::path& into) {
  const fs::path config = root / ("curl-" + std::to_string(release.bytes.size()) + ".conf");
  std::ofstream out(config);
  out << "silent\ncreate-dirs\n";
  for (const zv::FileEntry& entry : release.component.files) {
    out << "url = \"" << *entry.url << "\"\noutput = \"" << (into / entry.path).string() << "\"\n";
  }
  out.close();
  return [=] {
    run("curl -K '" + config.string() + "'");
    run("find '" + into.string() + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null");
  };
}

void measure_size(const fs::path& root, int files) {
  zv::testing::ReleaseServer server;
  const Release full = make_release(server, files, -1);
  const Release update = make_release(server, files, files / 2);
  const fs::path game = root / "game", copy = root / "copy", newer = root / "newer";
  write_tree(newer, update);
  const auto fetch_all = curl_and_digests(root, full, copy);
  Rounds installs, updates;
  for (int round = 0; round < rounds(); ++round) {
    Launcher launcher(game, server);
    server.put(kManifestPath, zv::testing::manifest_text({full.component}));
    const double ours_full = seconds_of([&] { launcher.fetch_and_apply(); });
    const double theirs_full = seconds_of(fetch_all);
    server.put(kManifestPath, zv::testing::manifest_text({update.component}));
    const double ours_update = seconds_of([&] { launcher.fetch_and_apply(); });
    const double theirs_update =
        seconds_of([&] { run("rsync -a -c '" + newer.string() + "/' '" + copy.string() + "/'"); });
    installs.add(ours_full, theirs_full);
    updates.add(ours_update, theirs_update);
    fs::remove_all(game);
    fs::remove_all(copy);
  }
  const std::string count = std::to_string(files) + " files";
  const bool goals = files == kSizes.back();
  installs.print("full install of " + count, "curl -K + openssl dgst", goals ? kInstallGoal : 0);
  updates.print("update of 1 of " + count, "rsync -a -c", goals ? kUpdateGoal : 0);
  fs::remove_all(newer);
}

// A server that waits before every new connection and every answer.
void measure_distant(const fs::path& root) {
  zv::testing::ReleaseServer server;
  server.on_connection([] { std::this_thread::sleep_for(kConnectionDelay); });
  server.throttle(kAnswerDelay);
  const Release full = make_release(server, kDistantFiles, -1);
  const fs::path game = root / "game", copy = root / "copy";
  const auto fetch_all = curl_and_digests(root, full, copy);
  Rounds installs;
  int connections = 0;
  for (int round = 0; round < rounds(); ++round) {
    Launcher launcher(game, server);
    server.put(kManifestPath, zv::testing::manifest_text({full.component}));
    const int before = server.connections();
    const double ours = seconds_of([&] { launcher.fetch_and_apply(); });
    connections = server.connections() - before;
    installs.add(ours, seconds_of(fetch_all));
    fs::remove_all(game);
    fs::remove_all(copy);
  }
  char what[160];
  std::snprintf(what, sizeof what, "full install of %d files, %lld ms a connection, %lld ms an answer", kDistantFiles,
                static_cast<long long>(kConnectionDelay.count()), static_cast<long long>(kAnswerDelay.count()));
  installs.print(what, "curl -K + openssl dgst", kInstallGoal);
  std::printf("connections of that install (fetch_manifest and apply_components): %d\n", connections);
  zv::bench::figure("connections of a full install of " + std::to_string(kDistantFiles) + " files", connections, "",
                    {}, 0, 0, zv::bench::at_most(connections, kConnectionsGoal, ""));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
  const fs::path root = fs::temp_directory_path() / ("zv-bench-update-" + std::to_string(::getpid()));
  std::printf("files of %zu KiB in folders of 100, best of %d rounds, load %s\n", kFileBytes / 1024, rounds(),
              zv::bench::load_average().c_str());
  for (int files : sizes()) measure_size(root, files);
  if (!std::getenv("ZV_FILES")) measure_distant(root);
  fs::remove_all(root);
}
