#include "install/verify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/os_error.h"
#include "base/sha256.h"
#include "platform/file.h"
#include "platform/files.h"
#include "release/catalogue.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::chrono::milliseconds kEmitEvery{200};

// The file a stamp path names inside the copy, or nothing for a path that
// could leave it.
std::optional<fs::path> file_in_copy(const fs::path& copy, const std::string& path) {
  if (!is_safe_relative_path(path)) return std::nullopt;
  return join_relative(copy, path);
}

// One listed file, hashed by whichever worker claims it.
struct Listed {
  std::string path;    // as the stamp lists it
  std::string digest;  // as the stamp records it
  std::optional<fs::path> file;  // none when missing
  platform::FileInfo seen = {};  // the first look at it
  bool ready = false;
  Result<std::string> hashed = fail("");
};

// Hashes the listed files of one copy on several threads, each file whole on
// one of them, and judges them in the stamp's order on the calling thread,
// which also sends the progress.
class CopyVerification {
 public:
  CopyVerification(const Stamp& stamp, std::string name, const ProgressSink& emit)
      : stamp_(stamp), name_(std::move(name)), emit_(emit) {}

  Result<CopyCheck> run(const fs::path& copy) {
    copy_ = copy;
    for (const auto& [path, digest] : stamp_.files) {
      Listed item{path, digest, file_in_copy(copy, path)};
      if (item.file && !platform::file_info(*item.file, item.seen)) {
        total_ += item.seen.size;
        if (item.seen.type != fs::file_type::regular) item.file.reset();
      } else {
        item.file.reset();
      }
      listed_.push_back(std::move(item));
    }
    last_emit_ = Clock::now();
    start_workers();
    Result<CopyCheck> check = judge();
    stop_workers();
    if (check) send(new_install_progress(stamp_.component, name_, "", total_, total_, phase::kVerified));
    return check;
  }

 private:
  Result<CopyCheck> judge() {
    CopyCheck check;
    for (std::size_t i = 0; i < listed_.size(); ++i) {
      const Listed& item = listed_[i];
      if (!item.file) {
        check.missing.push_back(item.path);
        continue;
      }
      wait_for(i);
      if (!item.hashed) return fail("Не вдалося прочитати " + item.path + ": " + item.hashed.error());
      ++check.checked;
      if (!same_digest(*item.hashed, item.digest)) check.bad.push_back(item.path);
    }
    return check;
  }

  // Waits for the file's digest, sending progress every 200 ms meanwhile.
  void wait_for(std::size_t i) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (listed_[i].ready) return;
      hashed_cv_.wait_until(lock, last_emit_ + kEmitEvery + std::chrono::milliseconds(1));
      if (Clock::now() - last_emit_ > kEmitEvery) {
        lock.unlock();
        send(new_install_progress(stamp_.component, name_, listed_[i].path, done_.load(), total_, phase::kVerify));
        last_emit_ = Clock::now();
        lock.lock();
      }
    }
  }

  void start_workers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t files = static_cast<std::size_t>(
        std::count_if(listed_.begin(), listed_.end(), [](const Listed& item) { return item.file.has_value(); }));
    const std::size_t count = std::min<std::size_t>({cores, kMaxVerifyThreads, files});
    for (std::size_t w = 0; w < count; ++w) workers_.emplace_back([this] { work(); });
  }

  void stop_workers() {
    stopping_ = true;
    for (std::thread& worker : workers_) worker.join();
  }

  void work() {
    std::vector<char> buffer(kReadBytes);
    for (std::size_t i; !stopping_ && (i = next_++) < listed_.size();) {
      if (!listed_[i].file) continue;
      Result<std::string> hashed = hash(listed_[i], buffer);
      {
        std::lock_guard lock(mutex_);
        listed_[i].hashed = std::move(hashed);
        listed_[i].ready = true;
      }
      hashed_cv_.notify_all();
    }
  }

  // The file is opened below the copy, never through a link and never waiting
  // on a pipe or a device, and read only when it is the file the first look saw.
  Result<std::string> hash(const Listed& item, std::vector<char>& buffer) {
    platform::File in;
    platform::FileInfo opened;
    if (auto ec = in.open_read(*item.file, copy_)) return fail(os_error_text(ec));
    if (auto ec = in.info(opened)) return fail(os_error_text(ec));
    if (opened.device != item.seen.device || opened.file_id != item.seen.file_id) {
      return fail(os_error_text(std::make_error_code(std::errc::invalid_argument)));
    }
    Sha256 digest;
    for (;;) {
      std::size_t got = 0;
      if (auto ec = in.read_some(buffer.data(), buffer.size(), got)) return fail(os_error_text(ec));
      if (got == 0) break;
      digest.update(buffer.data(), got);
      done_ += got;
      if (stopping_) return fail("");
    }
    return digest.hex();
  }

  void send(const InstallProgress& progress) {
    if (emit_) emit_(progress);
  }

  const Stamp& stamp_;
  const std::string name_;
  fs::path copy_;  // the copy whose files are hashed
  const ProgressSink& emit_;
  std::vector<Listed> listed_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> done_{0};
  Clock::time_point last_emit_;
  std::mutex mutex_;
  std::condition_variable hashed_cv_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

}  // namespace

json::Document verify_result_to_json(const VerifyResult& result) {
  json::Document doc = json::Document::object();
  doc["ok"] = result.ok;
  doc["checked"] = result.checked;
  doc["bad"] = result.bad;
  doc["missing"] = result.missing;
  return doc;
}

Result<CopyCheck> verify_copy(const fs::path& game, std::string_view dir, const std::string& name,
                              const ProgressSink& emit) {
  std::optional<Stamp> stamp = read_mod_stamp(game, dir);
  if (!stamp) return fail("Мод не встановлено лаунчером, перевіряти нема з чим");
  return CopyVerification(*stamp, name, emit).run(mod_folder(game, dir));
}

Result<VerifyResult> verify_installed_files(const std::vector<std::pair<std::string, std::string>>& copies,
                                            const fs::path& game, const ProgressSink& emit) {
  VerifyResult result;
  for (const auto& [dir, name] : copies) {
    Result<CopyCheck> check = verify_copy(game, dir, name, emit);
    if (!check) return fail(check.error());
    for (const std::string& path : check->bad) result.bad.push_back(name + ": " + path);
    for (const std::string& path : check->missing) result.missing.push_back(name + ": " + path);
    result.checked += check->checked;
  }
  result.ok = result.bad.empty() && result.missing.empty();
  return result;
}

Result<VerifyResult> verify_mod(const App& app, AppState& state) {
  // The check holds the copies, so that nothing writes into them while it hashes.
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return fail("Встановлення вже йде");
  Result<fs::path> game = check_game_dir(settings_snapshot(state));
  if (!game) return fail(game.error());
  std::vector<std::pair<std::string, std::string>> copies;
  for (const Component& component : component_list(state)) {
    if (read_mod_stamp(*game, component.dir)) copies.emplace_back(component.dir, component.name);
  }
  if (copies.empty()) return fail("Лаунчер ще нічого не встановив, перевіряти нема з чим");
  return verify_installed_files(copies, *game, page_progress_sink(app));
}

}  // namespace zv
