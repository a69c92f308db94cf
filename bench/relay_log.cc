// One relay pass over a fresh 100 MB script log holding 100,000 mod lines
// among the game's own, as after a long session with the launcher closed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "figures.h"
#include "relay/relay.h"
#include "shell/app_state.h"

namespace fs = std::filesystem;

// Builds the log as one string, writes it to a temporary folder and times a single
// read_log_into_queue pass over it. A second thread keeps taking the same queue's lock during the
// pass, so one run gives both throughput and the longest wait for that lock. The queue is copied
// for its counts once that thread has ended.
int main() {
  constexpr std::size_t kLogBytes = 100 * 1024 * 1024;
  constexpr int kModLines = 100'000;

  std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here `pattern` holds the real folder name that the
  // cleanup removes.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path log = fs::path(pattern) / "scriptslog.txt";

  // The fixed seed gives every run the same log.
  std::mt19937 random(7);
  std::string text;
  text.reserve(kLogBytes + 4096);
  const std::string noise =
      "[Script] CR4Player::OnCombatActionEnd: combat state left for actor 'geralt' at frame 1234567, no target\n";
  // 104,857,600 / 100,000 = 1,048 bytes per mod line; less 40 for the line itself, 1,008 / 104
  // gives 9 noise lines before each.
  const std::size_t noise_per_mod = (kLogBytes / kModLines - 40) / noise.size();
  for (int i = 0; i < kModLines; ++i) {
    for (std::size_t n = 0; n < noise_per_mod; ++n) text += noise;
    // About 60,000 LINE entries draw from 30,000 ids, so many ids repeat.
    const unsigned id = random() % 30'000;
    switch (random() % 10) {
      case 0:
        text += "[Script] [zornivel] READY v1.4.0\n";
        break;
      case 1:
      case 2:
      case 3:
        text += "[Script] [zornivel] VOTE 0x" + std::to_string(id) + (random() % 2 ? " +1" : " -1") + " v1.4.0\n";
        break;
      default:
        text += "[Script] [zornivel] LINE mv_line_" + std::to_string(id) + "\n";
    }
  }
  while (text.size() < kLogBytes) text += noise;
  // The temporary stream closes at the end of this statement, so the whole log is flushed before
  // the pass opens it.
  std::ofstream(log, std::ios::binary) << text;

  zv::Guarded<zv::Queue> guarded;
  // Another thread takes the queue lock over and over meanwhile, as the
  // window's state query does: its longest wait is what the page would feel.
  std::atomic<bool> done{false};
  // Not atomic: only the reader writes it, and main reads it after the join.
  std::chrono::steady_clock::duration longest_wait{};
  std::thread reader([&] {
    while (!done) {
      const auto asked = std::chrono::steady_clock::now();
      (void)guarded.lock()->votes.size();
      longest_wait = std::max(longest_wait, std::chrono::steady_clock::now() - asked);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  zv::LogPassResult result = zv::read_log_into_queue(guarded, log, true, "2026-12-16T03:00:00Z");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Must come before the join, or the reader would loop forever.
  done = true;
  reader.join();
  const zv::Queue queue = guarded.copy();
  const double wait_ms = std::chrono::duration<double, std::milli>(longest_wait).count();

  std::printf("log %.1f MB, %d mod lines: one pass %.3f s (%.0f MB/s); %zu votes, %zu heard ids queued%s\n",
              text.size() / 1048576.0, kModLines, seconds, text.size() / 1048576.0 / seconds, queue.votes.size(),
              queue.heard.size(), result.applied ? "" : " (nothing applied!)");
  std::printf("longest wait for the queue lock during the pass: %.1f ms\n", wait_ms);
  zv::bench::figure("script log pass", text.size() / 1048576.0 / seconds, "MiB/s");
  zv::bench::figure("queue lock wait during a pass", wait_ms, "ms");
  if (!std::getenv("ZV_BENCH_KEEP"))
    fs::remove_all(pattern);
  else
    std::printf("%s\n", log.c_str());
  return 0;
}
