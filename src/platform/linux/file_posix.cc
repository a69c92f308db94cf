#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/random.h"
#include "platform/facility.h"
#include "platform/file.h"
#include "platform/files.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
}

// Copies everything from one descriptor to another, in the kernel where it can.
std::error_code copy_contents(int from, int to) {
  off_t in_offset = 0;
  for (;;) {
    ssize_t moved = ::copy_file_range(from, &in_offset, to, nullptr, 1 << 30, 0);
    if (moved == 0) return {};
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return last_error();
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::pread(from, buffer, sizeof buffer, in_offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    in_offset += got;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return last_error();
      done += put;
    }
  }
}

void fill_info(const struct stat& st, FileInfo& out) {
  out.type = type_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.link_count = st.st_nlink;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.file_id = static_cast<std::uint64_t>(st.st_ino);
  out.changed_seconds = st.st_ctim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_ctim.tv_sec) : 0;
  out.changed_nanoseconds = st.st_ctim.tv_sec >= 0 ? static_cast<std::uint32_t>(st.st_ctim.tv_nsec) : 0;
  if (st.st_mtim.tv_sec >= 0) {
    out.modified_seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  } else {
    out.modified_seconds = 0;
    out.modified_nanoseconds = 0;
  }
}

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int release() { return std::exchange(fd, -1); }
};

bool is_link_at(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The names of `path` after `root`, split from the path's text when it is
// written as the root and plain names after it (the usual case, which needs
// no lexical rework of both paths).
bool split_plain_names(const std::string& root, const std::string& path, std::vector<std::string>& names) {
  if (path.size() <= root.size() || !path.starts_with(root)) return false;
  if (!root.ends_with('/') && path[root.size()] != '/') return false;
  std::string_view rest = std::string_view(path).substr(root.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name == "." || name == "..") return false;
    if (!name.empty()) names.emplace_back(name);
  }
  return true;
}

// The names of `path` after `root` (none for the root itself); a path that
// does not lie below it is refused.
std::error_code names_below(const fs::path& root, const fs::path& path, std::vector<std::string>& names) {
  if (!split_plain_names(root.native(), path.native(), names)) {
    names.clear();
    for (const fs::path& part : path.lexically_normal().lexically_relative(root.lexically_normal())) {
      std::string name = part.string();
      if (name.empty() || name == ".") continue;  // "." only as the whole of the root itself
      if (name == "..") return std::make_error_code(std::errc::invalid_argument);
      names.push_back(std::move(name));
    }
  }
  return {};
}

// The names of a path below `root`, at least one.
std::error_code names_of_entry(const fs::path& root, const fs::path& path, std::vector<std::string>& names) {
  if (auto ec = names_below(root, path, names)) return ec;
  if (names.empty()) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

// The folder `name` in `folder`, never through a link (a link there is ELOOP).
int enter_folder(int folder, const std::string& name) {
  int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0 && errno == ENOTDIR && is_link_at(folder, name)) errno = ELOOP;
  return next;
}

// A walk from `root` (a folder taken as it is) down real folders only,
// keeping the handles of the folders on the way to the last path reached, so
// a next path in the same folders looks none of them up again.
class FolderWalk {
 public:
  explicit FolderWalk(fs::path root) : root_(std::move(root)) {}
  ~FolderWalk() { forget_from(0); }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  const fs::path& root() const { return root_; }

  // The handle of the folder `path` (made, with every folder above it, where
  // missing when `create`).
  std::error_code reach_folder(const fs::path& path, bool create, int& handle) {
    std::vector<std::string> names;
    if (auto ec = names_below(root_, path, names)) return ec;
    return reach(names, names.size(), create, handle);
  }

  // The handle of the folder that holds `path`, and the last name of `path`.
  std::error_code parent_of(const fs::path& path, int& folder, std::string& name) {
    std::vector<std::string> names;
    if (auto ec = names_of_entry(root_, path, names)) return ec;
    if (auto ec = reach(names, names.size() - 1, false, folder)) return ec;
    name = std::move(names.back());
    return {};
  }

  // Hands the handle of the folder last reached to the caller, who closes it.
  int take_last() {
    if (folders_.empty()) return root_fd_.release();
    const int fd = folders_.back().fd;
    folders_.pop_back();
    return fd;
  }

 private:
  struct Folder {
    std::string name;
    int fd;
  };

  void forget_from(std::size_t kept) {
    for (std::size_t i = kept; i < folders_.size(); ++i) ::close(folders_[i].fd);
    folders_.resize(kept);
  }

  // The folder of the first `count` names, keeping the folders it shares
  // with the last walk.
  std::error_code reach(const std::vector<std::string>& names, std::size_t count, bool create, int& folder) {
    if (root_fd_.fd < 0) root_fd_.fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_.fd < 0) return last_error();
    std::size_t kept = 0;
    while (kept < folders_.size() && kept < count && folders_[kept].name == names[kept]) ++kept;
    forget_from(kept);
    folder = kept == 0 ? root_fd_.fd : folders_.back().fd;
    for (std::size_t i = kept; i < count; ++i) {
      int next = enter_folder(folder, names[i]);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(folder, names[i].c_str(), 0777) != 0 && errno != EEXIST) return last_error();
        next = enter_folder(folder, names[i]);
      }
      if (next < 0) return last_error();
      folders_.push_back({names[i], next});
      folder = next;
    }
    return {};
  }

  fs::path root_;
  Descriptor root_fd_;
  std::vector<Folder> folders_;  // the folders below the root on the way to the last path
};

// The folder that holds `path`, reached from `root` one real folder at a
// time, and the last name of `path`.
std::error_code open_parent_beneath(const fs::path& root, const fs::path& path, Descriptor& parent,
                                    std::string& name) {
  FolderWalk walk(root);
  int folder = -1;
  if (auto ec = walk.parent_of(path, folder, name)) return ec;
  parent.fd = walk.take_last();
  return {};
}

std::error_code unlink_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::error_code flush_folder(int folder) {
  Descriptor open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.fd < 0 || ::fsync(open.fd) != 0) return last_error();
  return {};
}

FileRaces* file_races() { return InstalledFacility<FileRaces>::instance.load(); }

// A name for a new file when `name` is taken: `name` and 16 random hex digits.
std::string random_name(const std::string& name) {
  unsigned char bytes[8];
  fill_random(bytes, sizeof bytes);
  std::string named = name + ".";
  for (unsigned char b : bytes) {
    named += "0123456789abcdef"[b >> 4];
    named += "0123456789abcdef"[b & 15];
  }
  return named;
}

// A new file in `folder` (or a path, with AT_FDCWD) for reading and writing:
// `name` once whatever had it is removed, else a random name beside it. It is
// always made here and now (O_EXCL), never an existing file opened: a link
// planted at the name, hard or symbolic, only takes the name. `made` gets the
// name used; `shown` is the folder's path, for the tests' races.
int create_new_at(int folder, const std::string& name, mode_t mode, std::string& made, const fs::path& shown) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  made = name;
  for (int tries = 0; tries < 16; ++tries, made = random_name(name)) {
    if (FileRaces* races = file_races()) races->creating(shown / made);
    const int fd = ::openat(folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// One folder on the way down a sweep: which folder it is, and the entries of
// it still to handle.
struct SweptFolder {
  std::string name;  // in its parent
  dev_t device;
  ino_t inode;
  fs::path path;
  std::vector<std::pair<std::string, unsigned char>> entries;  // name and d_type
  std::size_t next = 0;
};

// Reads the whole listing of the folder open at `fd` from that handle, so the
// walk holds no listing open below it.
std::error_code read_listing(int fd, SweptFolder& folder) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  folder.device = st.st_dev;
  folder.inode = st.st_ino;
  const int listed = ::dup(fd);
  if (listed < 0) return last_error();
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return last_error();
  }
  ::rewinddir(dir);  // the handle may have been listed before: its copy shares the position
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") folder.entries.emplace_back(std::string(name), entry->d_type);
  }
  const std::error_code ec = errno != 0 ? last_error() : std::error_code();
  ::closedir(dir);
  if (FileRaces* races = file_races()) races->listed(folder.path);
  return ec;
}

fs::file_type type_at(int folder, const std::string& name, unsigned char listed) {
  if (listed != DT_UNKNOWN && listed != DT_DIR) return type_of(DTTOIF(listed));
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? type_of(st.st_mode) : fs::file_type::not_found;
}

// The sweep below the folder open at `start`. Only the folder being listed
// stays open: the walk goes back up through "..", which must be the very
// folder it came down from, so a tree of any depth costs two descriptors.
std::error_code sweep_from(int start, const fs::path& start_path, const SweepChoice& remove,
                           bool drop_empty_folders) {
  std::error_code first;
  auto note = [&first](std::error_code ec) {
    if (!first) first = ec;
  };
  std::vector<SweptFolder> stack(1);
  stack[0].path = start_path;
  Descriptor current(start);
  if (auto ec = read_listing(current.fd, stack[0])) note(ec);
  for (;;) {
    SweptFolder& top = stack.back();
    if (top.next == top.entries.size()) {
      if (stack.size() == 1) return first;
      const std::string name = std::move(top.name);
      stack.pop_back();
      Descriptor parent(::openat(current.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st;
      if (parent.fd < 0 || ::fstat(parent.fd, &st) != 0 || st.st_dev != stack.back().device ||
          st.st_ino != stack.back().inode) {
        note(std::make_error_code(std::errc::no_such_file_or_directory));
        return first;
      }
      std::swap(current.fd, parent.fd);
      if (drop_empty_folders && ::unlinkat(current.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
          errno != EEXIST && errno != ENOENT && errno != ENOTDIR) {
        note(last_error());
      }
      continue;
    }
    const auto& [name, listed] = top.entries[top.next++];
    if (listed == DT_DIR || listed == DT_UNKNOWN) {
      Descriptor child(::openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.fd >= 0) {
        SweptFolder below{name, 0, 0, top.path / name, {}, 0};
        if (auto ec = read_listing(child.fd, below)) note(ec);
        stack.push_back(std::move(below));
        std::swap(current.fd, child.fd);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) {
        if (errno != ENOENT) note(last_error());
        continue;
      }
    }
    // Not a folder, or no longer one: a link put in a folder's place goes as a link.
    const fs::file_type type = type_at(current.fd, name, listed);
    if (type == fs::file_type::not_found || type == fs::file_type::directory) continue;
    if (remove(top.path / name, type) && ::unlinkat(current.fd, name.c_str(), 0) != 0 && errno != ENOENT &&
        errno != EISDIR) {
      note(last_error());
    }
  }
}

}  // namespace

std::error_code create_folders_beneath(const fs::path& root, const fs::path& folder) {
  return TreeBeneath(root).create_folders(folder);
}

std::error_code remove_file_beneath(const fs::path& root, const fs::path& path) {
  Descriptor parent;
  std::string name;
  if (auto ec = open_parent_beneath(root, path, parent, name)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  return unlink_at(parent.fd, name);
}

std::error_code replace_file_beneath(const fs::path& root, const fs::path& from, const fs::path& to) {
  Descriptor from_parent, to_parent;
  std::string from_name, to_name;
  if (auto ec = open_parent_beneath(root, from, from_parent, from_name)) return ec;
  if (auto ec = open_parent_beneath(root, to, to_parent, to_name)) return ec;
  if (::renameat(from_parent.fd, from_name.c_str(), to_parent.fd, to_name.c_str()) != 0) return last_error();
  return flush_folder(to_parent.fd);
}

std::error_code sweep_beneath(const fs::path& root, const fs::path& folder, const SweepChoice& remove,
                              bool drop_empty_folders) {
  FolderWalk walk(root);
  int reached = -1;
  if (auto ec = walk.reach_folder(folder, false, reached)) return ec;
  Descriptor reached_fd(walk.take_last());
  const int start = ::openat(reached_fd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return last_error();
  return sweep_from(start, folder, remove, drop_empty_folders);
}

namespace {

// A folder below a tree being removed, opened through no link, with the
// folder that holds it.
struct Subtree {
  std::shared_ptr<Descriptor> parent;
  std::string name;
  fs::path path;
  int folder = -1;  // handed to the sweep that empties it
};

constexpr std::size_t kLevelsToSplit = 3;

// The folders of the first levels below the folder open at `top`, opened
// level by level until one level has one per core or the levels run out.
std::vector<Subtree> subtrees_below(int top, const fs::path& top_path, std::size_t wanted) {
  std::vector<Subtree> level;
  auto holder = std::make_shared<Descriptor>(::dup(top));
  std::vector<std::pair<std::shared_ptr<Descriptor>, fs::path>> holders{{holder, top_path}};
  for (std::size_t depth = 0; depth < kLevelsToSplit && level.size() < wanted; ++depth) {
    std::vector<Subtree> next;
    for (const auto& [folder, path] : holders) {
      SweptFolder listed{"", 0, 0, path, {}, 0};
      if (folder->fd < 0 || read_listing(folder->fd, listed)) continue;
      for (const auto& [name, type] : listed.entries) {
        if (type != DT_DIR && type != DT_UNKNOWN) continue;
        const int child = ::openat(folder->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) next.push_back({folder, name, path / name, child});
      }
    }
    if (next.empty()) break;
    for (Subtree& done : level) ::close(done.folder);
    level = std::move(next);
    holders.clear();
    for (Subtree& subtree : level) holders.push_back({std::make_shared<Descriptor>(::dup(subtree.folder)), subtree.path});
    if (level.size() >= wanted) break;
  }
  return level;
}

// Empties and removes the subtrees side by side: most of a large copy's
// removal is one unlink per file, and unlinks in different folders do not
// wait on each other.
void remove_side_by_side(std::vector<Subtree>& subtrees) {
  std::atomic<std::size_t> next = 0;
  auto run = [&] {
    for (std::size_t i; (i = next++) < subtrees.size();) {
      Subtree& subtree = subtrees[i];
      (void)sweep_from(std::exchange(subtree.folder, -1), subtree.path,
                       [](const fs::path&, fs::file_type) { return true; }, true);
      (void)::unlinkat(subtree.parent->fd, subtree.name.c_str(), AT_REMOVEDIR);
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(std::thread::hardware_concurrency(), subtrees.size()); ++t) {
    helpers.emplace_back(run);
  }
  run();
}

}  // namespace

std::error_code remove_tree_beneath(const fs::path& root, const fs::path& path) {
  Descriptor parent;
  std::string name;
  if (auto ec = open_parent_beneath(root, path, parent, name)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  const int folder = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0 && (errno == ENOTDIR || errno == ELOOP)) return unlink_at(parent.fd, name);
  if (folder < 0) return errno == ENOENT ? std::error_code() : last_error();
  // The subtrees go first, side by side; the sweep that follows removes what
  // they left (the files above them, the emptied folders) and answers the
  // first error.
  std::vector<Subtree> subtrees = subtrees_below(folder, path, std::thread::hardware_concurrency());
  if (subtrees.size() > 1) remove_side_by_side(subtrees);
  for (Subtree& left : subtrees) {
    if (left.folder >= 0) ::close(left.folder);
  }
  const std::error_code swept = sweep_from(folder, path, [](const fs::path&, fs::file_type) { return true; }, true);
  if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !swept) return last_error();
  return swept;
}

struct TreeBeneath::Walk : FolderWalk {
  using FolderWalk::FolderWalk;
};

TreeBeneath::TreeBeneath(fs::path root) : walk_(std::make_unique<Walk>(std::move(root))) {}
TreeBeneath::~TreeBeneath() = default;

std::error_code TreeBeneath::create_folders(const fs::path& folder) {
  int reached = -1;
  return walk_->reach_folder(folder, true, reached);
}

std::error_code TreeBeneath::link_or_copy(TreeBeneath& source, const fs::path& from, const fs::path& to) {
  int from_folder = -1, folder = -1;
  std::string from_name, name;
  if (auto ec = source.walk_->parent_of(from, from_folder, from_name)) return ec;
  if (auto ec = walk_->parent_of(to, folder, name)) return ec;
  // Mostly the name is free: the link is tried before anything is removed.
  if (::linkat(from_folder, from_name.c_str(), folder, name.c_str(), 0) == 0) return {};
  if (errno == EEXIST) {
    if (auto ec = unlink_at(folder, name)) return ec;
    if (::linkat(from_folder, from_name.c_str(), folder, name.c_str(), 0) == 0) return {};
  }
  return copy_file_beneath(source.walk_->root(), from, walk_->root(), to);
}

std::error_code TreeBeneath::file_size(const fs::path& path, std::uint64_t& size) {
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(path, folder, name)) return ec;
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code TreeBeneath::open_update(const fs::path& path, File& file) {
  file.close();
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(path, folder, name)) return ec;
  // The file keeps a folder handle of its own, for a private copy beside it.
  const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return last_error();
  return file.open_at(own, name, path, File::Opening::update);
}

std::error_code TreeBeneath::entry_info(const fs::path& path, FileInfo& info) {
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(path, folder, name)) return ec;
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  fill_info(st, info);
  return {};
}

std::error_code TreeBeneath::open_read(const fs::path& path, File& file, FileInfo& info) {
  file.close();
  int folder = -1;
  std::string name;
  if (auto ec = walk_->parent_of(path, folder, name)) return ec;
  if (FileRaces* races = file_races()) races->opening(path);
  // The flag stays: a regular file's reads ignore it.
  Descriptor opened(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (opened.fd < 0) return last_error();
  struct stat st;
  if (::fstat(opened.fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  fill_info(st, info);
  file.fd_ = opened.release();
  file.path_ = path;
  return {};
}

std::error_code file_info(const fs::path& path, FileInfo& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_error();
  fill_info(st, out);
  return {};
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code OpenFolder::open(const fs::path& folder) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_ < 0 ? last_error() : std::error_code();
}

std::error_code OpenFolder::file_info(const std::string& relative, FileInfo& out) const {
  struct stat st;
  if (::fstatat(fd_, relative.c_str(), &st, 0) != 0) return last_error();
  fill_info(st, out);
  return {};
}

std::error_code File::open_read(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return last_error();
  path_ = path;
  return {};
}

std::error_code File::open_update(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::open_existing(const fs::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = false;
  return {};
}

std::error_code File::create_empty(const fs::path& path) {
  close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) return last_error();
  path_ = path;
  private_ = true;
  return {};
}

std::error_code File::open_beneath(const fs::path& root, const fs::path& path, Opening how) {
  close();
  Descriptor parent;
  std::string name;
  if (auto ec = open_parent_beneath(root, path, parent, name)) return ec;
  return open_at(parent.release(), name, path, how);
}

std::error_code File::open_at(std::intptr_t folder, const std::string& name, const fs::path& path, Opening how) {
  close();
  Descriptor parent(static_cast<int>(folder));
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (how == Opening::read ? O_RDONLY : O_RDWR);
  if (how == Opening::fresh) {
    if (auto ec = unlink_at(parent.fd, name)) return ec;
    flags |= O_CREAT | O_EXCL;
  }
  if (how == Opening::update) flags |= O_CREAT;
  if (FileRaces* races = file_races()) races->opening(path);
  // Not blocking on a pipe planted in the file's place; a regular file
  // ignores the flag.
  Descriptor file(::openat(parent.fd, name.c_str(), flags, 0644));
  // A link in the file's place is never followed: for an update it goes,
  // and the name is made anew.
  if (file.fd < 0 && errno == ELOOP && how == Opening::update && is_link_at(parent.fd, name)) {
    if (auto ec = unlink_at(parent.fd, name)) return ec;
    file.fd = ::openat(parent.fd, name.c_str(), flags, 0644);
  }
  if (file.fd < 0) return last_error();
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::fcntl(file.fd, F_SETFL, flags & ~(O_NONBLOCK | O_CREAT | O_EXCL)) != 0) return last_error();
  fd_ = file.release();
  folder_ = parent.release();
  path_ = path;
  // The links it has as it is opened; one made later shares what it is then.
  private_ = how == Opening::fresh || st.st_nlink <= 1;
  return {};
}

std::error_code File::create_temporary(const fs::path& path, const fs::path& root) {
  close();
  Descriptor parent;
  std::string name, made;
  if (auto ec = open_parent_beneath(root, path, parent, name)) return ec;
  fd_ = create_new_at(parent.fd, name, 0644, made, path.parent_path());
  if (fd_ < 0) return last_error();
  folder_ = parent.release();
  path_ = path.parent_path() / made;
  private_ = true;
  return {};
}

std::error_code File::flush() {
  if (::fsync(static_cast<int>(fd_)) != 0) return last_error();
  return {};
}

std::error_code File::close() {
  if (folder_ >= 0) ::close(static_cast<int>(std::exchange(folder_, -1)));
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  private_ = false;
  if (::close(fd) != 0) return last_error();
  return {};
}

std::error_code File::size(std::uint64_t& out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  out = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code File::info(FileInfo& out) const {
  struct stat st;
  if (::fstat(static_cast<int>(fd_), &st) != 0) return last_error();
  fill_info(st, out);
  return {};
}

std::error_code File::seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return last_error();
  return {};
}

std::error_code File::read_some(void* data, std::size_t size, std::size_t& got) {
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    got = static_cast<std::size_t>(n);
    return {};
  }
}

std::error_code File::write_all(const void* data, std::size_t size) {
  if (auto ec = make_private()) return ec;
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::set_length(std::uint64_t length) {
  if (auto ec = make_private()) return ec;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return last_error();
  return {};
}

// Writing through a file that other hard links share would change theirs too:
// such a file is first copied beside itself and the copy renamed over the name.
std::error_code File::make_private() {
  if (private_) return {};
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  if (st.st_nlink <= 1) {
    private_ = true;
    return {};
  }
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return last_error();
  // A file opened below a root is replaced in the very folder it was found in.
  const int folder = folder_ >= 0 ? static_cast<int>(folder_) : AT_FDCWD;
  const std::string name = folder_ >= 0 ? path_.filename().string() : path_.string();
  std::string temp;
  const int copy = create_new_at(folder, name + ".zornivel-private", st.st_mode & 07777, temp,
                                 folder_ >= 0 ? path_.parent_path() : fs::path());
  if (copy < 0) return last_error();
  std::error_code ec = copy_contents(fd_, copy);
  if (!ec && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) ec = last_error();
  if (!ec && ::lseek(copy, position, SEEK_SET) < 0) ec = last_error();
  if (ec) {
    ::close(copy);
    ::unlinkat(folder, temp.c_str(), 0);
    return ec;
  }
  ::close(std::exchange(fd_, copy));
  private_ = true;
  return {};
}

}  // namespace zv::platform
