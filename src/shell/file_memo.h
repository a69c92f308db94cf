// What a query learns from files and folders that rarely change (the digests
// of a mod copy's small files, the Vortex verdict, a Workshop folder's search),
// kept between queries while each is provably the one it was: the same volume
// and file number, size, modification time and change time. A file changed
// within the last seconds could change again within the same tick of the file
// system's clock without any of these moving, so nothing learnt from it is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"

namespace zv {

struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::uint64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  std::uint64_t changed_seconds = 0;
  std::uint32_t changed_nanoseconds = 0;

  bool operator==(const FileVersion&) const = default;
};

FileVersion file_version(const platform::FileInfo& info);

inline constexpr std::chrono::seconds kSettleTime{2};

// Whether the file's last change lies at least `settle` before `now`.
bool is_settled(const FileVersion& version, std::chrono::system_clock::time_point now,
                std::chrono::nanoseconds settle = kSettleTime);

// Values for the files of one folder (keyed by their relative paths), each
// valid for one version of its file. A query starts from the folder's last
// set and hands back the set it used, so files gone from the folder's list
// are forgotten.
template <class Value>
class FolderMemo {
 public:
  struct Entry {
    FileVersion version;
    Value value;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  std::shared_ptr<const Entries> last(const std::string& folder) const {
    std::lock_guard hold(mutex_);
    auto it = sets_.find(folder);
    return it == sets_.end() ? std::make_shared<const Entries>() : it->second;
  }
  void keep(const std::string& folder, Entries entries) {
    std::lock_guard hold(mutex_);
    sets_[folder] = std::make_shared<const Entries>(std::move(entries));
  }
  // Adds one entry to the folder's set, keeping the others.
  void keep_one(const std::string& folder, std::string key, Entry entry) {
    std::lock_guard hold(mutex_);
    auto& set = sets_[folder];
    auto merged = set ? std::make_shared<Entries>(*set) : std::make_shared<Entries>();
    (*merged)[std::move(key)] = std::move(entry);
    set = std::move(merged);
  }
  void clear() {
    std::lock_guard hold(mutex_);
    sets_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Entries>> sets_;
};

// The digests of the mod copies' small files, by copy folder and the paths
// their stamps record: kept by the state query for files it hashed that had
// settled, and for the files the install engine has just placed and proved.
FolderMemo<std::string>& copy_digests();

// A digest the install engine proved for a file it placed in a copy, and the
// file as it was then.
struct ProvedDigest {
  std::string path;  // as the copy's stamp records it
  std::string digest;
  FileVersion version;
};

// Whether the file is still the one seen, its bytes untouched: only its
// change time may have moved, as links to it come and go.
bool same_bytes(const FileVersion& seen, const FileVersion& now);

// Makes the digests the copy's set, for each file of `folder` that is still
// as it was proved: the next state query reads none of them again.
void remember_proved_digests(const std::filesystem::path& folder, const std::vector<ProvedDigest>& proved);

// How many threads `count` small files are worth: enough files for each that
// starting it pays, at most one per core.
std::size_t threads_worth(std::size_t count);

// Runs `work(i)` for every i below `count` on up to `threads` threads (the
// calling one among them), each taking the next index in turn. `work` answers
// false to stop every thread early.
void for_each_index(std::size_t count, std::size_t threads, const std::function<bool(std::size_t)>& work);

// The same for runs of `per_run` consecutive indices, [begin, end) each, on
// as many threads as `count` files are worth: one walker per run keeps the
// folders that files in path order share open once.
void for_each_run(std::size_t count, std::size_t per_run,
                  const std::function<bool(std::size_t begin, std::size_t end)>& work);

}  // namespace zv
