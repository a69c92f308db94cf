// Verification of a 2 GiB component of many files against `openssl dgst
// -sha256` over the same files, run interleaved, the better of three each;
// figures only. The files live in a temporary folder removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
  const std::string openssl = "xargs openssl dgst -sha256 < " + list_file.string() + " > /dev/null";

  double ours = 1e300, theirs = 1e300;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, seconds_of([&] {
                      auto check = zv::verify_copy(game, "modZornivel", "Озвучка гри", {});
                      if (!check || !check->bad.empty()) std::fprintf(stderr, "verification failed\n");
                    }));
    theirs = std::min(theirs, seconds_of([&] {
                        if (std::system(openssl.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
                      }));
  }
  const double mib = static_cast<double>(kFiles * kFileBytes) / (1 << 20);
  std::printf("verify %d files, 2 GiB    ours %7.3f s (%7.1f MiB/s)  openssl dgst %7.3f s (%7.1f MiB/s)  %.2fx\n",
              kFiles, ours, mib / ours, theirs, mib / theirs, theirs / ours);
  zv::bench::figure("verify 2 GiB of files", ours, "s", "openssl dgst", theirs, ours / theirs);
  fs::remove_all(game);
}
