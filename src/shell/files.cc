#include "shell/files.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/path_text.h"
#include "platform/known_folders.h"
#include "platform/shared_file.h"

namespace zv {

fs::path app_data_dir() {
  if (auto roaming = platform::roaming_app_data_folder()) return *roaming / "zornivel";
  // Never a name in a shared temporary folder that another user could have
  // made first: a folder of the user's own, or, when others hold every such
  // name, a fresh one for this run.
  if (auto own = platform::private_temp_folder()) return *own / "zornivel";
  static const std::optional<fs::path> fresh = platform::fresh_private_temp_folder();
  return fresh.value_or(platform::temp_folder()) / "zornivel";
}

fs::path config_path() { return app_data_dir() / "config.json"; }

std::optional<fs::path> game_documents_dir() {
  auto documents = platform::documents_folder();
  if (!documents) return std::nullopt;
  return *documents / "The Witcher 3";
}

fs::path atomic_temp_path(const fs::path& target) {
  // A name whose only dot leads has no extension here, so it gets one.
  fs::path temp = target;
  return temp.replace_extension(".zornivel-tmp");
}

namespace {

// The writers of one temporary name take turns: each name has one lock while
// a write of it runs or waits.
class TempNameLocks {
  struct Entry {
    std::mutex lock;
    int users = 0;
  };
  using Iterator = std::map<std::string, Entry>::iterator;

 public:
  class Held {
   public:
    Held(TempNameLocks& locks, std::string name) : locks_(locks), entry_(locks.enter(std::move(name))) {
      entry_->second.lock.lock();
    }
    ~Held() {
      entry_->second.lock.unlock();
      locks_.leave(entry_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    TempNameLocks& locks_;
    Iterator entry_;
  };

 private:
  Iterator enter(std::string name) {
    std::lock_guard guard(mutex_);
    Iterator entry = entries_.try_emplace(std::move(name)).first;
    ++entry->second.users;
    return entry;
  }
  void leave(Iterator entry) {
    std::lock_guard guard(mutex_);
    if (--entry->second.users == 0) entries_.erase(entry);
  }

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

TempNameLocks& temp_name_locks() {
  static TempNameLocks locks;
  return locks;
}

// The same file under every spelling of its path.
std::string lock_name(const fs::path& temp) {
  std::error_code ec;
  fs::path absolute = fs::absolute(temp, ec);
  return path_text((ec ? temp : absolute).lexically_normal());
}

}  // namespace

std::error_code write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path temp = atomic_temp_path(target);
  TempNameLocks::Held turn(temp_name_locks(), lock_name(temp));
  if (target.has_parent_path()) {
    const fs::path folder = target.parent_path();
    if (std::error_code ec = platform::create_private_folders(folder)) return ec;
    // Earlier versions left the data folder open to every local user.
    if (folder == app_data_dir()) {
      if (std::error_code ec = platform::make_folder_private(folder)) return ec;
    }
  }
  if (std::error_code ec = platform::write_file_flushed(temp, bytes)) return ec;
  return platform::replace_file(temp, target);
}

std::error_code free_space(const fs::path& path, VolumeSpace& out) { return platform::volume_space(path, out); }

DirListing::DirListing(const fs::path& folder) {
  std::error_code ec;
  it_ = fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) ended_ = true;
}

std::optional<DirEntry> next_dir_entry(DirListing& listing) {
  while (!listing.ended_) {
    if (listing.it_ == fs::directory_iterator()) {
      listing.ended_ = true;
      break;
    }
    const fs::directory_entry& entry = *listing.it_;
    DirEntry result{entry.path(), path_text(entry.path().filename()), platform::entry_type(entry.path())};
    std::error_code ec;
    listing.it_.increment(ec);
    if (ec) listing.ended_ = true;
    return result;
  }
  return std::nullopt;
}

bool entry_exists(const fs::path& path) { return platform::entry_type(path) != fs::file_type::not_found; }

void keep_damaged_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  fs::path bad = file;
  bad += ".bad";
  fs::remove(bad, ec);
  if (std::error_code kept = platform::link_or_copy(file, bad)) {
    log_line("cannot keep " + path_text(file) + " as " + path_text(bad.filename()) + ": " + kept.message());
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  // A file that grew while being read keeps its later bytes for the next read.
  return bytes;
}

std::error_code read_file(const fs::path& path, std::string& out) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::make_error_code(std::errc::is_a_directory);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {errno != 0 ? errno : EIO, std::generic_category()};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::make_error_code(std::errc::io_error);
  out = std::move(buffer).str();
  return {};
}

std::error_code read_regular_file(const fs::path& path, std::uint64_t max_bytes, std::string& out) {
  platform::SharedReadFile file;  // opened without waiting for a pipe's writer
  std::uint64_t size = 0;
  if (std::error_code ec = file.open(path)) return ec;
  if (std::error_code ec = file.size(size)) return ec;
  if (size > max_bytes) return std::make_error_code(std::errc::file_too_large);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (std::error_code ec = file.read_at(0, bytes.data(), bytes.size(), got)) return ec;
  bytes.resize(got);  // a file cut meanwhile
  out = std::move(bytes);
  return {};
}

}  // namespace zv
