#include "shell/file_memo.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zv {

FileVersion file_version(const platform::FileInfo& info) {
  return {info.device,
          info.file_id,
          info.size,
          info.modified_seconds,
          info.modified_nanoseconds,
          info.changed_seconds,
          info.changed_nanoseconds};
}

bool is_settled(const FileVersion& version, std::chrono::system_clock::time_point now,
                std::chrono::nanoseconds settle) {
  using namespace std::chrono;
  const auto latest = std::max(seconds(version.modified_seconds) + nanoseconds(version.modified_nanoseconds),
                               seconds(version.changed_seconds) + nanoseconds(version.changed_nanoseconds));
  return duration_cast<nanoseconds>(latest) + settle <= duration_cast<nanoseconds>(now.time_since_epoch());
}

std::size_t threads_worth(std::size_t count) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(cores, 1 + count / 256);
}

void for_each_index(std::size_t count, std::size_t threads, const std::function<bool(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stopped = false;
  auto run = [&] {
    for (std::size_t i; !stopped && (i = next++) < count;) {
      if (!work(i)) stopped = true;
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(run);
  run();
}

}  // namespace zv
