// Updates that change 1 of 500, 5,000 and 50,000 files against full installs
// of the same components, both through the install engine against a loopback
// release server, taking turns in the same rounds (the machines are shared,
// so load comes and goes); the best of the rounds is printed with the goals
// beside it: an update of 1 of 50,000 files within 3 s, and a full install
// costing the same per file at every size (within 20 %). Figures only;
// nothing is asserted. ZV_ROUNDS sets the number of rounds (3).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "figures.h"
#include "install/swap.h"
#include "shell/http_client.h"
#include "support/test_release.h"

namespace fs = std::filesystem;
using zv::testing::served_file;

namespace {

constexpr std::array<int, 3> kSizes{500, 5'000, 50'000};
constexpr std::size_t kFileBytes = 16 * 1024;
constexpr double kUpdateGoalSeconds = 3;
constexpr double kPerFileSpreadGoal = 0.20;

int rounds() {
  const char* text = std::getenv("ZV_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 3;
}

// The engine flushes the whole volume once per install: each timed run
// starts with nothing left to write, so none pays for the files the one
// before it removed.
double seconds_of(const std::function<void()>& work) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One size: the release installed whole, and the next one, which changes the
// file in the middle.
struct Size {
  int files = 0;
  zv::Component full, update;
  double best_full = 1e300, best_update = 1e300;

  double ms_per_file() const { return best_full * 1000 / files; }
};

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("zv-bench-update-" + std::to_string(::getpid()));
  zv::testing::ReleaseServer server;
  std::vector<zv::FileEntry> files;
  for (int i = 0; i < kSizes.back(); ++i) {
    files.push_back(served_file(server, "content/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                                zv::testing::test_bytes(kFileBytes, static_cast<unsigned>(i))));
  }
  std::vector<Size> sizes;
  for (int count : kSizes) {
    Size size;
    size.files = count;
    size.full = zv::testing::make_component("voice", "modZornivel", "1.0", {files.begin(), files.begin() + count});
    size.update = size.full;
    size.update.version = "1.1";
    zv::FileEntry& changed = size.update.files[count / 2];
    changed = served_file(server, changed.path, "changed in the update of " + std::to_string(count));
    sizes.push_back(std::move(size));
  }
  auto http = *zv::HttpClient::create({});

  for (int round = 0; round < rounds(); ++round) {
    for (Size& size : sizes) {
      const fs::path game = root / std::to_string(size.files);
      zv::Status installed, updated;
      size.best_full = std::min(
          size.best_full, seconds_of([&] { installed = zv::install_component(*http, game, size.full, {}, {}); }));
      size.best_update = std::min(
          size.best_update, seconds_of([&] { updated = zv::install_component(*http, game, size.update, {}, {}); }));
      if (!installed || !updated) {
        std::fprintf(stderr, "failed: %s%s\n", installed ? "" : installed.error().c_str(),
                     updated ? "" : updated.error().c_str());
      }
      fs::remove_all(game);
    }
  }

  const auto [fewest, most] = std::minmax_element(
      sizes.begin(), sizes.end(), [](const Size& a, const Size& b) { return a.ms_per_file() < b.ms_per_file(); });
  const double per_file_spread = most->ms_per_file() / fewest->ms_per_file() - 1;
  std::printf("files of %zu KiB, best of %d rounds, load %s\n", kFileBytes / 1024, rounds(),
              zv::bench::load_average().c_str());
  std::printf("%8s  %14s  %12s  %16s  %s\n", "files", "full install", "per file", "update of 1", "goal");
  for (const Size& size : sizes) {
    const bool goal = size.files == kSizes.back();
    std::printf("%8d  %12.3f s  %9.3f ms  %14.3f s  %s\n", size.files, size.best_full, size.ms_per_file(),
                size.best_update,
                goal ? (size.best_update < kUpdateGoalSeconds ? "update under 3 s: met" : "update under 3 s: missed")
                     : "");
  }
  std::printf("full install per file, dearest against cheapest size: %+.1f %% (goal: within 20 %%: %s)\n",
              per_file_spread * 100, per_file_spread <= kPerFileSpreadGoal ? "met" : "missed");
  for (const Size& size : sizes) {
    const std::string files_text = std::to_string(size.files) + " files";
    zv::bench::figure("full install of " + files_text, size.best_full, "s");
    zv::bench::figure("full install of " + files_text + ", per file", size.ms_per_file(), "ms");
    zv::bench::figure("update of 1 of " + files_text, size.best_update, "s");
  }
  zv::bench::figure("full install per file, dearest against cheapest size", per_file_spread * 100, "%");
  fs::remove_all(root);
}
