/*
 * Ties what was learnt from a file to the state the file was in, and spreads work on many small
 * files over threads. A FileVersion is taken from a file's information and compared with a later
 * one. remember_proved_digests asks about a folder's files again through for_each_index, then puts
 * the digests whose files still match into the one memo behind copy_digests. for_each_run cuts its
 * indices into runs and goes through for_each_index as well.
 */
#include "shell/file_memo.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "base/path_text.h"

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
  // The later of the two times decides: modified at 100 s, changed at 103 s and a settle of 2 s
  // make the file settled from 105 s on.
  const auto latest = std::max(seconds(version.modified_seconds) + nanoseconds(version.modified_nanoseconds),
                               seconds(version.changed_seconds) + nanoseconds(version.changed_nanoseconds));
  return duration_cast<nanoseconds>(latest) + settle <= duration_cast<nanoseconds>(now.time_since_epoch());
}

FolderMemo<std::string>& copy_digests() {
  static FolderMemo<std::string> memo;
  return memo;
}

bool same_bytes(const FileVersion& seen, const FileVersion& now) {
  return seen.device == now.device && seen.file_id == now.file_id && seen.size == now.size &&
         seen.modified_seconds == now.modified_seconds && seen.modified_nanoseconds == now.modified_nanoseconds;
}

void remember_proved_digests(const std::filesystem::path& folder, const std::vector<ProvedDigest>& proved) {
  platform::OpenFolder open;
  if (open.open(folder)) return;
  // Looked at side by side, as the state query looks at them.
  std::vector<std::optional<FileVersion>> now(proved.size());
  // Each call writes only its own slot of `now`, so the threads need no lock. The slot stays empty
  // for a file that is gone or not regular.
  for_each_index(proved.size(), threads_worth(proved.size()), [&](std::size_t i) {
    thread_local std::string relative;
    relative.assign(proved[i].path);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    platform::FileInfo info;
    if (!open.file_info(relative, info) && info.type == std::filesystem::file_type::regular) {
      now[i] = file_version(info);
    }
    return true;
  });
  FolderMemo<std::string>::Entries kept;
  kept.reserve(proved.size());
  for (std::size_t i = 0; i < proved.size(); ++i) {
    if (now[i] && same_bytes(proved[i].version, *now[i])) {
      // The fresh version is kept, not the proved one: same_bytes lets the change time differ, and
      // a full comparison would then fail.
      kept.emplace(proved[i].path, FolderMemo<std::string>::Entry{*now[i], proved[i].digest});
    }
  }
  copy_digests().keep(path_text(folder), std::move(kept));
}

std::size_t threads_worth(std::size_t count) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // 255 files get one thread, 256 get two, and 1000 get 1 + 3 = 4 if there are as many cores.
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
  // Declared after the counters and `run`, so the helpers are joined before what they refer to is
  // destroyed.
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(run);
  run();
}

void for_each_run(std::size_t count, std::size_t per_run,
                  const std::function<bool(std::size_t begin, std::size_t end)>& work) {
  // Rounds up, so `per_run` must not be zero: 10 indices in runs of 4 make 3 runs, the last [8,
  // 10).
  const std::size_t runs = (count + per_run - 1) / per_run;
  for_each_index(runs, threads_worth(count), [&](std::size_t run) {
    return work(run * per_run, std::min(count, (run + 1) * per_run));
  });
}

}  // namespace zv
