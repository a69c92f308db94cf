/*
 * Puts one file of a release into staging from the first source that fits: a patch on the live
 * copy, a patch on a game file, assembly from parts, or a full download. `obtain_staged_file`
 * chooses; `FileSources` does the work, except for assembly. Patched and downloaded files are
 * accepted only when their SHA-256 matches the manifest. A rebuild that fails removes the staged
 * file and puts the done bytes back, so that another source can follow. Only a failed live patch
 * leads on to another source; the result of any other is final.
 */
#include "install/sources.h"

#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "install/assembly.h"
#include "install/download.h"
#include "install/hash_cache.h"
#include "install/patch.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/file_digest.h"
#include "release/relative_path.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferBytes = 8 * 1024 * 1024;
// Answered when the game file is absent, is a directory, has an unsafe path, or has a digest that
// no patch starts from.
const char kUnsupported[] =
    "Ця версія гри ще не підтримується бетою. Перевір цілісність файлів гри в Steam/GOG і спробуй ще раз.";


// Changes A to Z only and does not depend on the locale, which is enough for hex digests.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// With several patches from the same digest the first in the manifest's order wins. An entry
// without a patch list gives nothing.
std::optional<Patch> first_patch_from(const FileEntry& entry, std::string_view digest) {
  if (!entry.patches) return std::nullopt;
  for (const Patch& patch : *entry.patches) {
    if (same_digest(patch.from_sha256, digest)) return patch;
  }
  return std::nullopt;
}

// The counters and labels a nested step borrows and gives back without an emission.
class SavedProgress {
 public:
  explicit SavedProgress(ProgressTracker& tracker) : tracker_(tracker), saved_(tracker.progress) {}
  // Runs on each way out of the nested step, errors included. Speed and time left are not put
  // back, and the page keeps showing the nested step until the next report.
  ~SavedProgress() {
    tracker_.progress.file = saved_.file;
    tracker_.progress.phase = saved_.phase;
    tracker_.progress.done_bytes = saved_.done_bytes;
    tracker_.progress.total_bytes = saved_.total_bytes;
  }
  SavedProgress(const SavedProgress&) = delete;
  SavedProgress& operator=(const SavedProgress&) = delete;

 private:
  ProgressTracker& tracker_;
  InstallProgress saved_;
};

// Hashes a file, each chunk counting on the bar when one is given. A file
// below `root` is opened there, never through a link; a game file (no root)
// as it stands, for the game's folders may be links to another volume.
Result<std::string> hash_file(const fs::path& path, ProgressTracker* tracker, const fs::path& root = {}) {
  platform::File file;
  if (auto ec = root.empty() ? file.open_read(path) : file.open_read(path, root)) return fail(os_error_text(ec));
  if (!tracker) return sha256_file(file);
  return sha256_file(file, [tracker](std::size_t n) {
    tracker->add_done(n);
    report_progress(*tracker, false);
  });
}

// A game file copied to the staged file through one buffer, with its own bar.
Status copy_game_file(const fs::path& game_file, std::uint64_t length, const FileEntry& entry,
                      const StagingPlaces& places, const fs::path& staged, ProgressTracker& tracker) {
  SavedProgress saved(tracker);
  // The counters are set before the phase because `set_progress_phase` always emits: the page's
  // first view of the copy is then 0 of `length`, not the figures of the whole run.
  tracker.progress.total_bytes = length;
  tracker.progress.done_bytes = 0;
  set_progress_phase(tracker, entry.path, phase::kPatch);
  platform::File from, to;
  if (auto ec = from.open_read(game_file)) return fail("Не вдалося прочитати файл гри: " + os_error_text(ec));
  if (auto ec = to.create_empty(staged, places.root())) return fail("Не вдалося записати файл: " + os_error_text(ec));
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    std::size_t got = 0;
    if (auto ec = from.read_some(buffer.data(), buffer.size(), got)) {
      return fail("Не вдалося прочитати файл гри: " + os_error_text(ec));
    }
    // A read that succeeds with zero bytes is the end of the file.
    if (got == 0) break;
    if (auto ec = to.write_all(buffer.data(), got)) return fail("Не вдалося записати файл: " + os_error_text(ec));
    tracker.add_done(got);
    report_progress(tracker, false);
  }
  // Closed explicitly because a write error may surface only here; a destructor could not report
  // it.
  if (auto ec = to.close()) return fail("Не вдалося записати файл: " + os_error_text(ec));
  return {};
}

// Keeps references to its arguments, the staged path included, so it must not outlive the call of
// `obtain_staged_file` that creates it.
class FileSources {
 public:
  FileSources(const HttpClient& client, const StagingPlaces& places, const FileEntry& entry, const fs::path& staged,
              std::uint64_t size, ProgressTracker& tracker, platform::TreeBeneath& folders)
      : client_(client),
        places_(places),
        entry_(entry),
        staged_(staged),
        size_(size),
        tracker_(tracker),
        folders_(folders) {}

  Status live_copy_patch(const Patch& patch) {
    const std::uint64_t done_before = tracker_.progress.done_bytes;
    set_progress_phase(tracker_, entry_.path, phase::kPatch);
    Status status = rebuild_from_live(patch);
    if (!status) {
      remove_staged();
      tracker_.progress.done_bytes = done_before;
      return status;
    }
    // The steps inside may have moved the bar by any amount, since downloading, patching and
    // hashing all get the tracker. Setting the value outright makes the file count exactly once:
    // with 100 done before and a size of 40 it ends at 140.
    tracker_.progress.done_bytes = done_before + size_;
    return {};
  }

  Status game_file_patch() {
    const std::string& from_game = *entry_.from_game;
    const fs::path game_file = join_relative(places_.game_dir, from_game);
    platform::FileInfo info;
    // The path check comes first, so the disk is not asked about a path that fails it. `file_info`
    // answers an error code, so true means the file could not be examined.
    if (!is_safe_relative_path(from_game) || platform::file_info(game_file, info) ||
        info.type == fs::file_type::directory) {
      return fail(kUnsupported);
    }
    const std::string key = hash_cache_key(from_game, info);
    HashCache cache = load_hash_cache(places_.game_dir);
    std::string digest;
    bool from_cache = false;
    // A hit saves reading the whole game file. The digest may then be out of date, but the result
    // is still checked after patching.
    if (auto cached = cache.find(key); cached != cache.end()) {
      digest = cached->second;
      from_cache = true;
    } else {
      auto hashed = hash_game_file(game_file, info.size);
      if (!hashed) return fail("Не вдалося прочитати файл гри " + from_game + ": " + hashed.error());
      digest = *hashed;
      // A failed save is ignored; it only means that the file is hashed again next time.
      cache[key] = digest;
      (void)save_hash_cache(places_.game_dir, cache);
    }
    auto patch = first_patch_from(entry_, digest);
    if (!patch) return fail(kUnsupported);

    const std::uint64_t done_before = tracker_.progress.done_bytes;
    remove_staged();
    Status status = rebuild_from_game(game_file, *patch);
    if (!status) {
      remove_staged();
      // The run's counter goes back to its value before the rebuild, so bytes counted while
      // fetching the patch do not stay on the bar.
      tracker_.progress.done_bytes = done_before;
      // A digest the cache held but the file no longer has: hash it afresh next time.
      if (from_cache && status.error() == digest_mismatch()) forget_cached(key);
      return status;
    }
    tracker_.progress.done_bytes = done_before + size_;
    return {};
  }

  // One hash runs through all parts in order while `offset` moves on by each part's size: parts of
  // 3 and 4 bytes are placed at 0 and 3. A part that fails returns at once and the staged file is
  // left in place; only a wrong digest of the whole removes it.
  Status download() {
    platform::File file;
    if (auto ec = folders_.open_update(staged_, file)) {
      return fail("Не вдалося відкрити " + entry_.path + ": " + os_error_text(ec));
    }
    Sha256 whole;
    std::uint64_t offset = 0;
    for (const Part& part : file_parts(entry_)) {
      if (Status status = download_file(client_, file, offset, part, whole, tracker_); !status) return status;
      offset += part.size;
    }
    std::uint64_t length = 0;
    if (auto ec = file.size(length)) return fail(os_error_text(ec));
    // The file is opened for update and may be longer than the entry. If 12 bytes lie there and
    // the entry has 10, the last 2 are cut off here; the digest gathered over the parts would not
    // reveal them.
    if (length != entry_.size) {
      if (auto ec = file.set_length(entry_.size)) return fail(os_error_text(ec));
    }
    if (auto ec = file.close()) return fail(os_error_text(ec));
    if (!same_digest(whole.hex(), entry_.sha256)) {
      remove_staged();
      return fail(digest_mismatch());
    }
    return {};
  }

 private:
  void remove_staged() { (void)platform::remove_file_beneath(places_.root(), staged_); }

  // Also serves as a marker: `game_file_patch` compares an error with this text to tell a wrong
  // digest from other failures, so `rebuild_from_game` has to fail with exactly this string.
  std::string digest_mismatch() const { return "Контрольна сума " + entry_.path + " не збігається, спробуй ще раз"; }

  // The patch is applied to a copy in staging, so the live file stays untouched whatever happens.
  // The finished copy is read again and hashed, which also catches a live file that no longer had
  // the contents its stamp recorded.
  Status rebuild_from_live(const Patch& patch) {
    remove_staged();
    if (auto ec = platform::copy_file_beneath(places_.live.parent_path(), join_relative(places_.live, entry_.path),
                                                places_.root(), staged_)) {
      return fail("копіювання: " + os_error_text(ec));
    }
    auto patch_file = fetch_patch(patch);
    if (!patch_file) return fail(patch_file.error());
    if (Status applied = apply_bank_patch(*patch_file, staged_, &tracker_, places_.root()); !applied) return applied;
    auto digest = hash_file(staged_, &tracker_, places_.root());
    if (!digest) return fail(digest.error());
    if (!same_digest(*digest, entry_.sha256)) return fail("контрольна сума після патча не збігається");
    return {};
  }

  // Patching and hashing get no tracker, so they do not move the run's bar; `game_file_patch` adds
  // the size of the file at the end. The copy shows its own bar, and the phase then passes from
  // patch to download to verify.
  Status rebuild_from_game(const fs::path& game_file, const Patch& patch) {
    platform::FileInfo info;
    if (platform::file_info(game_file, info)) return fail(kUnsupported);
    if (Status copied = copy_game_file(game_file, info.size, entry_, places_, staged_, tracker_); !copied) return copied;
    set_progress_phase(tracker_, entry_.path, phase::kDownload);
    auto patch_file = fetch_patch(patch);
    if (!patch_file) return fail(patch_file.error());
    if (Status applied = apply_bank_patch(*patch_file, staged_, nullptr, places_.root()); !applied) return applied;
    set_progress_phase(tracker_, entry_.path, phase::kVerify);
    auto digest = hash_file(staged_, nullptr, places_.root());
    if (!digest) return fail(digest.error());
    if (!same_digest(*digest, entry_.sha256)) return fail(digest_mismatch());
    return {};
  }

  // The file is named after the patch's digest and lies under staging, so entries that use the
  // same patch share one path.
  Result<fs::path> fetch_patch(const Patch& patch) {
    return download_to_file(client_, dl_file_path(places_.staging, patch.sha256), patch.url, patch.sha256, patch.size,
                            tracker_, places_.root());
  }

  // Shows a bar of its own over the length of the game file and restores the run's counters on
  // return. The digest is lower-cased because it goes into the cache as well as into the search
  // for a patch.
  Result<std::string> hash_game_file(const fs::path& game_file, std::uint64_t length) {
    SavedProgress saved(tracker_);
    tracker_.progress.total_bytes = length;
    tracker_.progress.done_bytes = 0;
    set_progress_phase(tracker_, *entry_.from_game, phase::kCheck);
    auto digest = hash_file(game_file, &tracker_);
    if (!digest) return digest;
    return lower_ascii(*digest);
  }

  // Loads the cache afresh and writes it back only if the key was there.
  void forget_cached(const std::string& key) {
    HashCache cache = load_hash_cache(places_.game_dir);
    if (cache.erase(key) > 0) (void)save_hash_cache(places_.game_dir, cache);
  }

  const HttpClient& client_;
  const StagingPlaces& places_;
  const FileEntry& entry_;
  const fs::path& staged_;
  const std::uint64_t size_;
  ProgressTracker& tracker_;
  platform::TreeBeneath& folders_;
};

}  // namespace

// Takes the digest from the old stamp instead of hashing the live file, and checks only that the
// size still agrees: 3 bytes recorded but 5 on disk means no patch. A change that keeps the size
// is found by the digest check after patching.
std::optional<Patch> patch_for_live_copy(const FileEntry& entry, const fs::path& live, const Stamp& old_stamp) {
  auto recorded = old_stamp.files.find(entry.path);
  if (recorded == old_stamp.files.end()) return std::nullopt;
  auto patch = first_patch_from(entry, recorded->second);
  if (!patch) return std::nullopt;
  platform::FileInfo info;
  if (platform::file_info(join_relative(live, entry.path), info)) return std::nullopt;
  auto size = old_stamp.sizes.find(entry.path);
  if (size == old_stamp.sizes.end() || size->second != info.size) return std::nullopt;
  return patch;
}

Status obtain_staged_file(const HttpClient& client, const StagingPlaces& places, const Stamp* old_stamp,
                          const FileEntry& entry, const fs::path& staged, std::uint64_t size, ProgressTracker& tracker,
                          platform::TreeBeneath& folders) {
  FileSources sources(client, places, entry, staged, size, tracker, folders);
  const bool downloadable = is_downloadable(entry);
  // Without an old stamp nothing is known about the live copy, so this source is skipped.
  if (old_stamp) {
    if (auto patch = patch_for_live_copy(entry, places.live, *old_stamp)) {
      Status status = sources.live_copy_patch(*patch);
      if (status) return status;
      // Decides whether the failure may be passed over: it is logged when a game file or a
      // download can follow, and otherwise returned as the answer.
      if (entry.from_game) {
        log_line("патч " + entry.path + " від живої копії не вдався, беремо файл гри: " + status.error());
      } else if (downloadable) {
        log_line("патч " + entry.path + " не вдався, качаємо файл повністю: " + status.error());
      } else {
        return status;
      }
    }
  }
  // A game file takes precedence over assembly and download, and its failure is returned even if
  // the entry could be downloaded.
  if (entry.from_game) return sources.game_file_patch();
  if (!entry.assemble.empty()) return assemble_file(client, places.game_dir, places.staging, entry, staged, tracker);
  if (downloadable) return sources.download();
  return fail("У маніфесті нема посилання на " + entry.path);
}

}  // namespace zv
