#include "install/staging.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "install/download.h"
#include "install/hash_cache.h"
#include "install/sources.h"
#include "platform/files.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/file_memo.h"
#include "shell/files.h"

namespace zv {
namespace {

// The live copy's stamp records this digest for the entry's path.
bool recorded_unchanged(const Stamp* old_stamp, const FileEntry& entry) {
  if (!old_stamp) return false;
  auto recorded = old_stamp->files.find(entry.path);
  return recorded != old_stamp->files.end() && equals_ignoring_ascii_case(recorded->second, entry.sha256);
}

// Files one walker takes in a row.
constexpr std::size_t kEntriesPerWalk = 256;

// Unchanged files of the live copy become hard links in the staging copy (a
// copy where a link cannot be made): those the stamp records with the entry's
// digest, that match the entry still, and that the staging copy lacks
// (`staging_empty`: it has no file at all). Whatever fails here is obtained
// later. The live files are looked at and linked side by side, a run of
// entries to each walk: most of an update's time would go to hashing them one
// after another. Answers, by entry, the version of the live file whose digest
// was checked just now (files under kHashedMatchLimit) for each staged file
// placed from one: reading it once more would only find the same bytes.
std::vector<std::optional<FileVersion>> reuse_live_files(const StagingPlaces& places, bool staging_empty,
                                                         const Stamp* old_stamp,
                                                         const std::vector<FileEntry>& entries) {
  std::vector<std::optional<FileVersion>> checked(entries.size());
  for_each_run(entries.size(), kEntriesPerWalk, [&](std::size_t begin, std::size_t end) {
    platform::TreeBeneath live(places.live.parent_path()), staging(places.root());
    for (std::size_t i = begin; i < end; ++i) {
      const FileEntry& entry = entries[i];
      if (!recorded_unchanged(old_stamp, entry)) continue;
      const fs::path from = join_relative(places.live, entry.path), to = join_relative(places.staging, entry.path);
      if (!staging_empty && entry_exists(to)) continue;
      platform::FileInfo seen;
      if (!file_matches_entry(live, from, entry, &seen)) continue;
      if (staging.create_folders(to.parent_path()) || staging.link_or_copy(live, from, to)) continue;
      if (entry.size < kHashedMatchLimit) checked[i] = file_version(seen);
    }
    return true;
  });
  return checked;
}

// The launcher makes only files and folders in its copies: a link, a pipe, a
// socket or a device found there was planted, and goes (the entry itself)
// before anything is written below it. Answers whether the folder holds no
// file at all.
bool remove_planted_entries(const fs::path& root, const fs::path& folder) {
  bool empty = true;
  (void)platform::sweep_beneath(
      root, folder,
      [&](const fs::path&, fs::file_type type) {
        if (type == fs::file_type::regular) empty = false;
        return type != fs::file_type::regular;
      },
      false);
  return empty;
}

// Every recorded file is a file of its recorded size in the copy itself,
// reached through no link: only then may the stamp call the copy complete.
Status check_recorded_files(const StagingPlaces& places, const std::map<std::string, std::uint64_t>& sizes) {
  std::vector<const std::pair<const std::string, std::uint64_t>*> files;
  for (const auto& file : sizes) files.push_back(&file);
  // Looked at side by side; any failure stops the others.
  std::vector<std::string> failures(files.size());
  for_each_run(files.size(), kEntriesPerWalk, [&](std::size_t begin, std::size_t end) {
    platform::TreeBeneath tree(places.root());  // the copy as it is now, walked afresh
    for (std::size_t i = begin; i < end; ++i) {
      const auto& [path, size] = *files[i];
      std::uint64_t length = 0;
      if (std::error_code ec = tree.file_size(join_relative(places.staging, path), length)) {
        failures[i] = os_error_text(ec);
      } else if (length != size) {
        failures[i] = "Контрольна сума " + path + " не збігається, спробуй ще раз";
      }
      if (!failures[i].empty()) return false;
    }
    return true;
  });
  for (const std::string& failure : failures) {
    if (!failure.empty()) return fail(failure);
  }
  return {};
}

std::vector<std::string> unique_links(const std::vector<FileEntry>& entries) {
  std::vector<std::string> links;
  for (const FileEntry& entry : entries) {
    if (entry.link && std::find(links.begin(), links.end(), *entry.link) == links.end()) links.push_back(*entry.link);
  }
  return links;
}

// The (path, digest) pairs a complete copy of the component records; a later
// entry of the same path wins, as it does when staging records it.
std::map<std::string, std::string> expected_files(const Component& component) {
  std::map<std::string, std::string> files;
  for (const FileEntry& entry : component.files) files[entry.path] = ascii_lower(entry.sha256);
  return files;
}

class StagingRun {
 public:
  StagingRun(const HttpClient& http, const fs::path& game, const Component& component,
             const std::optional<std::string>& channel, const ProgressSink& sink, InstallClock& clock,
             StagedProof* proved)
      : http_(http),
        component_(component),
        channel_(channel),
        places_{game, staging_folder(game, component.dir), mod_folder(game, component.dir)},
        tree_(places_.root()),
        tracker_(new_install_progress(component.id, component.name, "", 0, 0, phase::kCheck), sink, clock),
        proved_(proved) {}

  Status run() {
    std::error_code ec;
    fs::create_directories(places_.root(), ec);
    begun_afresh_ = platform::entry_type(places_.staging) == fs::file_type::not_found;
    // A link in the staging copy's place is removed, never entered.
    if (!ec && platform::entry_type(places_.staging) == fs::file_type::symlink) {
      ec = platform::remove_file_beneath(places_.root(), places_.staging);
    }
    if (!ec) ec = platform::create_folders_beneath(places_.root(), places_.staging);
    if (ec) return fail("Не вдалося створити теку мода: " + os_error_text(ec));
    const bool staging_empty = remove_planted_entries(places_.root(), places_.staging);
    // A stamp left by a run for another release goes first: once this run
    // has changed files, that stamp would call a mixed copy complete.
    (void)platform::remove_file_beneath(places_.root(), places_.staging / kStampFileName);
    old_stamp_ = copy_stamp(places_.live);
    const std::vector<std::optional<FileVersion>> checked =
        reuse_live_files(places_, staging_empty, old_stamp_.get(), component_.files);
    std::uint64_t total = 0;
    for (const FileEntry& entry : component_.files) total += estimated_file_size(places_.game_dir, entry);
    tracker_.progress.total_bytes = total;
    for (std::size_t i = 0; i < component_.files.size(); ++i) {
      if (checked[i]) {
        place_reused(component_.files[i], *checked[i]);
      } else if (Status placed = place(component_.files[i]); !placed) {
        return placed;
      }
    }
    return finish();
  }

 private:
  // A file the reuse pass linked from a live file whose digest it checked
  // (`checked`, the version it hashed, which the link shares): its folders
  // are made, and it needs no path of its own but for the prune.
  void place_reused(const FileEntry& entry, const FileVersion& checked) {
    if (!begun_afresh_) staged_paths_.insert(platform::path_key(join_relative(places_.staging, entry.path)));
    // The bar moves on, at its own pace.
    tracker_.progress.file = entry.path;
    tracker_.progress.phase = phase::kDownload;
    tracker_.add_done(estimated_file_size(places_.game_dir, entry));
    report_progress(tracker_, false);
    const std::string& digest = record(entry);
    if (proved_) proved_->digests.push_back({entry.path, digest, checked});
  }

  Status place(const FileEntry& entry) {
    const fs::path staged = join_relative(places_.staging, entry.path);
    if (!begun_afresh_) staged_paths_.insert(platform::path_key(staged));
    if (Status got = place_anew(entry, staged, estimated_file_size(places_.game_dir, entry)); !got) return got;
    const std::string& digest = record(entry);
    if (entry.size < kHashedMatchLimit) remember_proved(entry, digest, staged);
    return {};
  }

  Status place_anew(const FileEntry& entry, const fs::path& staged, std::uint64_t size) {
    if (std::error_code ec = tree_.create_folders(staged.parent_path())) {
      return fail(os_error_text(ec));
    }
    set_progress_phase(tracker_, entry.path, phase::kDownload);
    if (!is_downloadable(entry) && recorded_unchanged(old_stamp_.get(), entry) &&
        file_matches_entry(places_.root(), staged, entry)) {
      tracker_.add_done(size);
      return {};
    }
    return obtain_staged_file(http_, places_, old_stamp_.get(), entry, staged, size, tracker_, tree_);
  }

  // The entry's path, digest and size for the stamp: a later entry of a path
  // wins. Entries come in path order, so each goes at the end.
  const std::string& record(const FileEntry& entry) {
    sizes_.insert_or_assign(sizes_.end(), entry.path, entry.size);
    return files_.insert_or_assign(files_.end(), entry.path, ascii_lower(entry.sha256))->second;
  }

  // Every way of placing a small file proves its digest: the file as it is
  // now holds the entry's bytes.
  void remember_proved(const FileEntry& entry, const std::string& digest, const fs::path& staged) {
    if (!proved_) return;
    platform::FileInfo info;
    if (tree_.entry_info(staged, info) || info.type != fs::file_type::regular) return;
    proved_->digests.push_back({entry.path, digest, file_version(info)});
  }

  Status finish() {
    // The copy's own folder, never a link put in its place meanwhile, is
    // cleaned and stamped.
    if (platform::entry_type(places_.staging) != fs::file_type::directory) {
      return fail(os_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    }
    (void)platform::remove_tree_beneath(places_.root(), places_.staging / ".dl");
    if (!begun_afresh_) prune_staging_folder(places_.root(), places_.staging, staged_paths_);
    // Every staged file reaches the disk before the stamp says the copy is
    // complete, so a power cut never leaves a torn "ready" copy.
    if (std::error_code ec = platform::flush_tree_to_disk(places_.staging)) return fail(os_error_text(ec));
    set_progress_phase(tracker_, "", phase::kSwap);
    if (Status present = check_recorded_files(places_, sizes_); !present) return present;
    Stamp stamp;
    stamp.component = component_.id;
    stamp.version = component_.version;
    stamp.installed_at = format_utc_rfc3339(std::chrono::system_clock::now());
    stamp.files = std::move(files_);
    stamp.sizes = std::move(sizes_);
    stamp.channel = channel_;
    stamp.build = component_.build;
    stamp.links = unique_links(component_.files);
    if (std::error_code ec = write_stamp(places_.staging, stamp, places_.root())) return fail(os_error_text(ec));
    platform::FileInfo written;
    if (proved_ && !platform::file_info(places_.staging / kStampFileName, written)) {
      proved_->stamp = std::make_shared<const Stamp>(std::move(stamp));
      proved_->stamp_version = file_version(written);
    }
    return {};
  }

  const HttpClient& http_;
  const Component& component_;
  const std::optional<std::string>& channel_;
  const StagingPlaces places_;
  platform::TreeBeneath tree_;  // the staging copy's folders, as its files are placed
  ProgressTracker tracker_;
  std::shared_ptr<const Stamp> old_stamp_;
  // Made by this run: it holds nothing but the files placed, so nothing is
  // pruned and no path is kept for the prune.
  bool begun_afresh_ = false;
  PathSet staged_paths_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::uint64_t> sizes_;
  StagedProof* proved_;
};

}  // namespace

Status stage_component(const HttpClient& http, const fs::path& game, const Component& component,
                       const std::optional<std::string>& channel, const ProgressSink& sink, InstallClock& clock,
                       StagedProof* proved) {
  recover_interrupted_swap(game, component.dir);
  if (is_staged_copy_ready(game, component)) return {};
  return StagingRun(http, game, component, channel, sink, clock, proved).run();
}

std::uint64_t estimated_file_size(const fs::path& game, const FileEntry& entry) {
  if (is_downloadable(entry)) return entry.size;
  if (entry.from_game) return estimated_patch_size(game, entry);
  if (auto recipe = estimated_recipe(game, entry.assemble)) return recipe->size;
  return entry.size;
}

void prune_staging_folder(const fs::path& root, const fs::path& folder, const PathSet& keep) {
  (void)platform::sweep_beneath(
      root, folder, [&](const fs::path& path, fs::file_type) { return !keep.contains(platform::path_key(path)); },
      true);
}

bool is_staged_copy_ready(const fs::path& game, const Component& component) {
  std::optional<Stamp> stamp = read_stamp(staging_folder(game, component.dir));
  if (!stamp || stamp->version != component.version || stamp->build != component.build) return false;
  const std::map<std::string, std::string> expected = expected_files(component);
  if (stamp->files.size() != expected.size()) return false;
  return std::equal(expected.begin(), expected.end(), stamp->files.begin(), [](const auto& want, const auto& have) {
    return want.first == have.first && same_digest(want.second, have.second);
  });
}

}  // namespace zv
