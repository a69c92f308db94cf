// What both forms of File share: nothing here touches the system.
#include "platform/file.h"

#include <utility>
#include <vector>

#include "platform/files.h"

namespace zv::platform {
namespace {

class EndOfFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "end of file"; }
  std::string message(int) const override { return "failed to fill whole buffer"; }
};

}  // namespace

std::error_code early_end_of_file() {
  // One static instance, because an error_code keeps a pointer to its category and categories
  // compare by address. The code is 1 since 0 would read as success.
  static const EndOfFileCategory category;
  return {1, category};
}

// An error from this close is lost, so writers that care call close() themselves first.
File::~File() { close(); }

// The source is left with -1 in both descriptors, so its destructor has nothing of ours to close.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      path_(std::move(other.path_)),
      private_(other.private_) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the file it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::exchange(other.folder_, -1);
    path_ = std::move(other.path_);
    private_ = other.private_;
  }
  return *this;
}

// read_some may return less than asked, so the loop goes on: for 10 bytes, a read of 4 leaves 6 to
// fetch at `out` + 4. On an error, the bytes already read stay in `data`.
std::error_code File::read_exact(void* data, std::size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    std::size_t got = 0;
    if (auto ec = read_some(out, size, got)) return ec;
    if (got == 0) return early_end_of_file();
    out += got;
    size -= got;
  }
  return {};
}

std::error_code File::open_read(const std::filesystem::path& path, const std::filesystem::path& root) {
  return open_beneath(root, path, Opening::read);
}

std::error_code File::open_update(const std::filesystem::path& path, const std::filesystem::path& root) {
  return open_beneath(root, path, Opening::update);
}

std::error_code File::open_existing(const std::filesystem::path& path, const std::filesystem::path& root) {
  return open_beneath(root, path, Opening::existing);
}

std::error_code File::create_empty(const std::filesystem::path& path, const std::filesystem::path& root) {
  return open_beneath(root, path, Opening::fresh);
}

namespace {

std::error_code copy_contents(File& in, File& out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    std::size_t got = 0;
    if (auto ec = in.read_some(buffer.data(), buffer.size(), got)) return ec;
    if (got == 0) return {};
    if (auto ec = out.write_all(buffer.data(), got)) return ec;
  }
}

}  // namespace

std::error_code copy_file_beneath(const std::filesystem::path& from_root, const std::filesystem::path& from,
                                  const std::filesystem::path& root, const std::filesystem::path& to) {
  File in, out;
  // The source is opened first because create_empty unlinks whatever has the target's name; a
  // missing source thus leaves the old target alone.
  if (auto ec = in.open_read(from, from_root)) return ec;
  if (auto ec = out.create_empty(to, root)) return ec;
  if (auto ec = copy_contents(in, out)) return ec;
  return out.close();
}

std::error_code copy_file_via_temp(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A bare file name has an empty parent path, so the current folder stands in as the root.
  const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  std::filesystem::path temp = to;
  // Appended to the whole name: `a.txt` becomes `a.txt.zornivel-tmp`, in the target's own folder.
  temp += ".zornivel-tmp";
  File in, out;
  if (auto ec = in.open_read(from)) return ec;
  if (auto ec = out.create_temporary(temp, folder)) return ec;
  // create_temporary may have fallen back to a random name, and the replace and the cleanup must
  // use the name really made.
  temp = out.path();
  std::error_code ec = copy_contents(in, out);
  if (!ec) ec = out.flush();
  // The close runs even after a failure, but the first error is the one kept. Only a copy that was
  // written, flushed and closed without error replaces the target; otherwise the temporary file is
  // removed.
  if (std::error_code closed = out.close(); !ec) ec = closed;
  if (!ec) ec = replace_file_beneath(folder, temp, to);
  if (ec) (void)remove_file_beneath(folder, temp);
  return ec;
}

std::error_code write_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path,
                                   std::string_view bytes) {
  std::filesystem::path temp = path;
  // Here the extension is replaced, not appended to: `a.txt` becomes `a.zornivel-tmp`.
  temp.replace_extension(".zornivel-tmp");
  File out;
  if (std::error_code ec = out.create_temporary(temp, root)) return ec;
  temp = out.path();
  std::error_code ec = out.write_all(bytes.data(), bytes.size());
  if (!ec) ec = out.flush();
  if (std::error_code closed = out.close(); !ec) ec = closed;
  if (!ec) ec = replace_file_beneath(root, temp, path);
  if (ec) (void)remove_file_beneath(root, temp);
  return ec;
}

}  // namespace zv::platform
