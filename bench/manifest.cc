// Reads and checks a generated release manifest of 50,000 file entries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "release/manifest.h"
#include "release/manifest_fetch.h"

namespace {

constexpr int kEntries = 50'000;
constexpr int kRuns = 7;

// Entries of every kind: whole downloads, three parts, patches from the game,
// recipes with sources, conditions and voice-bank links.
std::string generated_manifest() {
  std::string files;
  for (int i = 0; i < kEntries; ++i) {
    std::string n = std::to_string(i);
    std::string path = R"("path":"content/bundles/folder)" + std::to_string(i % 97) + "/file" + n + R"(.bundle",)";
    std::string hash = R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")";
    if (!files.empty()) files += ',';
    switch (i % 4) {
      case 0:
        files += "{" + path + R"("size":123456789,)" + hash + R"(,"url":"https://cdn.example/files/)" + n + R"("})";
        break;
      case 1:
        files += "{" + path + R"("size":30000,)" + hash + R"(,"parts":[)";
        for (int p = 0; p < 3; ++p) {
          if (p > 0) files += ',';
          files += R"({"url":"https://cdn.example/parts/)";
          files += n + "." + std::to_string(p);
          files += R"(","size":10000,)" + hash + "}";
        }
        files += R"(],"requires":["content/content0/plpc.w3speech"],"unless":["dlc/bob/content/blob0.bundle"]})";
        break;
      case 2:
        files += "{" + path + R"("size":5000,)" + hash + R"(,"from_game":"content/content0/plpc.w3speech",)" +
                 R"("patches":[{"from_sha256":"ab","url":"https://cdn.example/p/)" + n + R"(","size":700,)" + hash +
                 R"(}],"link":"content/content0/uapc.w3speech"})";
        break;
      default:
        files += "{" + path + R"("size":4096,)" + hash + R"(,"assemble":{"url":"https://cdn.example/r/)" + n +
                 R"(","size":300,)" + hash +
                 R"(,"sources":[{"path":"content/content0/bundles/sound.bundle","size":1073741824}]}})";
    }
  }
  return R"({"version":"1.4.0","date":"2026-11-08","min_launcher":"0.3.0","channel":"beta",)"
         R"("build":"20261108-1405","changes":["Нові репліки"],"components":[{"id":"voice","dir":"modZornivel",)"
         R"("version":"1.4.0","files":[)" +
         files + "]}]}";
}

}  // namespace

int main() {
  const std::string text = generated_manifest();
  std::vector<double> read_ms;
  std::vector<double> total_ms;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    zv::Result<zv::Manifest> manifest = zv::read_manifest(text);
    auto read = std::chrono::steady_clock::now();
    if (!manifest) {
      std::fprintf(stderr, "read failed: %s\n", manifest.error().c_str());
      return 1;
    }
    zv::Result<zv::Manifest> checked = zv::check_release_manifest(std::move(*manifest), true);
    auto end = std::chrono::steady_clock::now();
    if (!checked) {
      std::fprintf(stderr, "check failed: %s\n", checked.error().c_str());
      return 1;
    }
    read_ms.push_back(std::chrono::duration<double, std::milli>(read - start).count());
    total_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(read_ms.begin(), read_ms.end());
  std::sort(total_ms.begin(), total_ms.end());
  std::printf("manifest of %d file entries, %.1f MB\n", kEntries, text.size() / 1e6);
  std::printf("read:             median %.1f ms, best %.1f ms\n", read_ms[kRuns / 2], read_ms[0]);
  std::printf("read + validate:  median %.1f ms, best %.1f ms (%d runs)\n", total_ms[kRuns / 2], total_ms[0], kRuns);
  zv::bench::figure("manifest read", read_ms[kRuns / 2], "ms");
  zv::bench::figure("manifest read + validate", total_ms[kRuns / 2], "ms");
  return 0;
}
