// Verification of a 2 GiB component of many files against `openssl dgst
// -sha256` over the same files: as many openssl processes side by side as
// verification has threads (the same work on the same cores), and one alone
// (what the threads gain). Ours and theirs take turns, five rounds; each
// comparison is the median of the rounds' ratios ours/theirs. Figures only;
// the files live in a temporary folder removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "install/verify.h"
#include "platform/file_digest.h"
#include "release/stamp.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 256;
constexpr std::uint64_t kFileBytes = 8ull << 20;  // 256 x 8 MiB = 2 GiB

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_pattern(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main() {
  const fs::path game = fs::temp_directory_path() / ("zv-bench-verify-" + std::to_string(::getpid()));
  const fs::path copy = zv::mod_folder(game, "modZornivel");
  zv::Stamp stamp;
  stamp.component = "voice";
  stamp.version = "1.0";
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "content/d" + std::to_string(i / 32) + "/f" + std::to_string(i) + ".w3speech";
    fs::create_directories((copy / path).parent_path());
    write_pattern(copy / path, kFileBytes, static_cast<std::uint64_t>(i));
    stamp.files[path] = *zv::sha256_file(copy / path);
    stamp.sizes[path] = kFileBytes;
    list += (copy / path).string() + "\n";
  }
  zv::write_stamp(copy, stamp);
  const fs::path list_file = game / "files.txt";
  std::ofstream(list_file) << list;
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), zv::kMaxVerifyThreads, std::size_t{kFiles}}));
  auto openssl = [&](unsigned processes) {
    return "xargs -P " + std::to_string(processes) + " -n " + std::to_string(kFiles / processes) +
           " openssl dgst -sha256 < " + list_file.string() + " > /dev/null";
  };
  struct Comparison {
    std::string tool, command;
    std::vector<double> theirs, ratio;
  };
  std::vector<Comparison> comparisons{{std::to_string(threads) + " x openssl dgst", openssl(threads), {}, {}},
                                      {"1 x openssl dgst", openssl(1), {}, {}}};
  std::vector<double> ours;
  for (int round = 0; round < 5; ++round) {
    ours.push_back(seconds_of([&] {
      auto check = zv::verify_copy(game, "modZornivel", "Озвучка гри", {});
      if (!check || !check->bad.empty()) std::fprintf(stderr, "verification failed\n");
    }));
    for (Comparison& c : comparisons) {
      c.theirs.push_back(seconds_of([&] {
        if (std::system(c.command.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
      }));
      c.ratio.push_back(ours.back() / c.theirs.back());
    }
  }
  const double mib = static_cast<double>(kFiles * kFileBytes) / (1 << 20);
  const double our_median = zv::bench::spread_of(ours).median;
  std::printf("verify %d files, 2 GiB on %u threads: ours %7.3f s (%7.1f MiB/s), load %s\n", kFiles, threads,
              our_median, mib / our_median, zv::bench::load_average().c_str());
  for (const Comparison& c : comparisons) {
    const double theirs = zv::bench::spread_of(c.theirs).median, ratio = zv::bench::spread_of(c.ratio).median;
    // Only the same parallelism is a like-for-like reference with a goal.
    const std::string goal =
        &c == &comparisons.front() ? zv::bench::at_most(ratio, 1.10) : "none: one process, fewer cores";
    std::printf("  against %-18s %7.3f s (%7.1f MiB/s)  ours/theirs %.2fx  goal: %s\n", c.tool.c_str(), theirs,
                mib / theirs, ratio, goal.c_str());
    zv::bench::figure("verify 2 GiB of files", our_median, "s", c.tool, theirs, ratio, goal);
  }
  fs::remove_all(game);
}
