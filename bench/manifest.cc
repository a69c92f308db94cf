// Reads and checks a generated release manifest of 50,000 file entries; then
// the worst manifests of 64 MiB the limits admit, and two they refuse, each
// read, checked and written as the page's view in a process of its own, with
// that process's peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "release/manifest.h"
#include "release/manifest_fetch.h"
#include "release/manifest_load.h"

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

// Documents of the whole bound: `body` repeated, each copy numbered, with
// `fill` bytes of the given letter where "@" stands, so every copy's text
// stays its own heap string.
struct Shape {
  const char* name;
  std::string head;  // up to the list
  std::string item;  // one element, "@" for its filling
  std::size_t count;
  std::string tail;
};

std::string document_of(const Shape& shape) {
  // Each copy: the item without its "@", and a comma.
  const std::size_t fixed = shape.head.size() + shape.tail.size() + shape.count * shape.item.size();
  const std::size_t room = zv::kMaxManifestBytes - 64 - fixed;
  const std::size_t fill = shape.count ? room / shape.count : 0;
  const std::size_t at = shape.item.find('@');
  std::string text;
  text.reserve(zv::kMaxManifestBytes);
  text += shape.head;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (i > 0) text += ',';
    text.append(shape.item, 0, at);
    text.append(fill, 'a' + static_cast<char>(i % 26));
    text.append(shape.item, at + 1);
  }
  text += shape.tail;
  return text;
}

std::string repeat(const std::string& item, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

std::vector<Shape> worst_shapes() {
  const zv::ManifestLimits& at = zv::kManifestLimits;
  const std::string s16 = "0123456789abcdef";  // past the short-string size: every one on the heap
  const std::string changes =
      R"("changes":[)" + repeat('"' + std::string(at.change_bytes, 'c') + '"', at.changes) + "],";
  const std::string component =
      R"({"version":"1",)" + changes + R"("components":[{"id":"voice","dir":"modZornivel","version":"1","files":[)";
  // Every kind at its limit: per entry two parts, a patch, a recipe of two
  // sources, two conditions; every short text of 16 bytes.
  const std::string full_entry = R"({"path":"d/@","size":0,"sha256":")" + s16 + R"(","parts":[)" +
                                 repeat(R"({"url":")" + s16 + R"(","size":0,"sha256":")" + s16 + R"("})", 2) +
                                 R"(],"patches":[{"from_sha256":")" + s16 + R"(","url":")" + s16 +
                                 R"(","size":1,"sha256":")" + s16 + R"("}],"from_game":")" + s16 +
                                 R"(","assemble":{"url":")" + s16 + R"(","size":1,"sha256":")" + s16 +
                                 R"(","sources":[)" + repeat(R"({"path":")" + s16 + R"(","size":0})", 2) +
                                 R"(]},"requires":[")" + s16 + R"("],"unless":[")" + s16 + R"("]})";
  return {
      {"every kind at its limit", component, full_entry, at.files, "]}]}"},
      {"tiny file entries", component, R"(["d/@",0,"","u"])", at.files, "]}]}"},
      {"many parts", component + R"({"path":"a","size":0,"sha256":"","parts":[)", R"(["@",0,""])", at.parts, "]}]}]}"},
      {"refused: empty changes", R"({"version":"1","changes":[)", R"("@")", 22'000'000, "]}"},
      {"refused: tiny file entries", component, R"({"path":"d/@","size":0,"sha256":"","url":""})", 553'000, "]}]}"},
  };
}

// Reads, checks and writes the view of the shape at `index` in a child
// process, which makes the shape itself: its peak resident memory in MB and
// the milliseconds from the body to the view.
std::pair<double, double> measure(std::size_t index) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {0, 0};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const Shape shape = std::move(worst_shapes()[index]);  // the other shapes are given back
    const std::string body = document_of(shape);
    const auto start = std::chrono::steady_clock::now();
    zv::Result<zv::Manifest> read = zv::read_manifest(body);
    if (read) {
      zv::Result<zv::Manifest> checked = zv::check_release_manifest(std::move(*read), false);
      if (checked) {
        auto held = std::make_shared<const zv::Manifest>(std::move(*checked));
        const std::string view = zv::json::compact(zv::serialize_manifest_view({held, false, {}}));
        if (view.empty()) _exit(2);
      } else {
        std::fprintf(stderr, "%s: %s\n", shape.name, checked.error().c_str());
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (write(pipe_ends[1], &ms, sizeof ms) != sizeof ms) _exit(1);
    _exit(0);
  }
  close(pipe_ends[1]);
  double ms = 0;
  if (read(pipe_ends[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {usage.ru_maxrss / 1024.0, ms};
}

}  // namespace

int main() {
  // First, while this process is small: a child begins with its pages.
  std::vector<std::string> names;
  for (const Shape& shape : worst_shapes()) names.emplace_back(shape.name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto [mb, ms] = measure(i);
    if (ms < 0) {
      std::printf("64 MiB, %s: failed\n", names[i].c_str());
      continue;
    }
    std::printf("64 MiB, %-28s peak %.0f MB, %.0f ms\n", names[i].c_str(), mb, ms);
    zv::bench::figure("64 MiB manifest, " + names[i] + ": peak memory", mb, "MB", {}, 0, 0,
                      zv::bench::at_most(mb, 300, " MB"));
    zv::bench::figure("64 MiB manifest, " + names[i] + ": read to view", ms, "ms", {}, 0, 0,
                      zv::bench::at_most(ms, 10'000, " ms"));
  }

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
