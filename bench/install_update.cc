// An update that changes 1 of 5,000 files against a full install of the same
// component, both through the install engine against a loopback release
// server, run interleaved; figures only.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "figures.h"
#include "install/swap.h"
#include "shell/http_client.h"
#include "support/test_release.h"

namespace fs = std::filesystem;
using zv::testing::served_file;

namespace {

constexpr int kFiles = 5000;
constexpr std::size_t kFileBytes = 16 * 1024;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("zv-bench-update-" + std::to_string(::getpid()));
  zv::testing::ReleaseServer server;
  std::vector<zv::FileEntry> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(served_file(server, "content/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                                zv::testing::test_bytes(kFileBytes, static_cast<unsigned>(i))));
  }
  const zv::Component full = zv::testing::make_component("voice", "modZornivel", "1.0", files);
  zv::Component update = full;
  update.version = "1.1";
  update.files[kFiles / 2] = served_file(server, update.files[kFiles / 2].path, "changed");
  auto http = *zv::HttpClient::create({});

  double best_full = 1e300, best_update = 1e300;
  for (int round = 0; round < 3; ++round) {
    const fs::path game = root / std::to_string(round);
    zv::Status installed = zv::Status{}, updated = zv::Status{};
    best_full = std::min(best_full, seconds_of([&] { installed = zv::install_component(*http, game, full, {}, {}); }));
    best_update =
        std::min(best_update, seconds_of([&] { updated = zv::install_component(*http, game, update, {}, {}); }));
    if (!installed || !updated) std::fprintf(stderr, "failed: %s%s\n", installed.error().c_str(), updated.error().c_str());
    fs::remove_all(game);
  }
  std::printf("full install of %d files of %zu KiB   %7.3f s\n", kFiles, kFileBytes / 1024, best_full);
  std::printf("update of 1 of %d files              %7.3f s\n", kFiles, best_update);
  std::printf("full install / update                %7.1fx\n", best_full / best_update);
  zv::bench::figure("full install of " + std::to_string(kFiles) + " files", best_full, "s");
  zv::bench::figure("update of 1 of " + std::to_string(kFiles) + " files", best_update, "s");
  fs::remove_all(root);
}
