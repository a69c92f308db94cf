#include "install/download.h"

#include <algorithm>
#include <vector>

#include "base/os_error.h"
#include "base/path_text.h"
#include "platform/file_digest.h"
#include "platform/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBackBytes = 1 << 20;
// Bytes past the piece are read and dropped up to this many, so that a body
// of the right length ends cleanly and its connection serves the next
// request; a server sending more than that is cut off.
constexpr std::uint64_t kSurplusBytes = 64 * 1024;

Failure os_failure(const std::error_code& error) { return fail(os_error_text(error)); }

std::string garbled(const std::string& url) { return "Не вдалося завантажити " + url + " без помилок, спробуй ще раз"; }

std::string server_answered(int status, const std::string& url) {
  return "Сервер завантаження відповів " + status_text(status) + " для " + url;
}

// One piece's state across its attempts.
class PieceDownload {
 public:
  PieceDownload(const HttpClient& client, platform::File& file, std::uint64_t start, const Part& piece, Sha256& whole,
                ProgressTracker& tracker)
      : client_(client),
        file_(file),
        start_(start),
        piece_(piece),
        whole_(whole),
        snapshot_(whole),
        // Before the file's first byte the whole file's digest is fed exactly
        // what the piece's is: one digest serves both.
        one_digest_(whole.size() == 0),
        tracker_(tracker) {}

  Status run() {
    for (int attempt = 0;; ++attempt) {
      if (attempt == kDownloadAttempts) return fail(garbled(piece_.url));
      Outcome outcome = try_once(attempt);
      if (outcome.done) return std::move(outcome.status);
      if (outcome.pause) tracker_.clock->pause(download_pause(attempt));
    }
  }

 private:
  struct Outcome {
    bool done = false;  // stop with `status`; otherwise retry
    Status status;
    bool pause = false;
  };
  static Outcome stop(Status status) { return {true, std::move(status), false}; }
  static Outcome retry(bool pause) { return {false, {}, pause}; }

  Outcome try_once(int attempt) {
    const bool last = attempt == kDownloadAttempts - 1;
    std::uint64_t length = 0;
    if (auto ec = file_.size(length)) return stop(os_failure(ec));
    std::uint64_t present = length < start_ ? 0 : std::min(piece_.size, length - start_);

    piece_hash_ = Sha256();
    whole_ = snapshot_;
    if (auto read = read_back(present); !read)
      return stop(fail(read.error()));
    else
      present = *read;
    count_on_bar(present);
    if (present == piece_.size) return verify();

    // Cut only what is past the kept bytes: on ext4 even a cut of nothing marks
    // a file to be written out when it is closed, a disk write for every file.
    if (length != start_ + present) {
      if (auto ec = file_.set_length(start_ + present)) return stop(os_failure(ec));
    }
    if (auto ec = file_.seek(start_ + present)) return stop(os_failure(ec));

    written_ = present;
    surplus_ = 0;
    head_status_ = 0;
    write_error_.clear();
    HttpRequest request;
    request.url = piece_.url;
    if (present > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(present) + "-");
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponse& head) {
      head_status_ = head.status;
      return head.success() && !(head.status == 200 && present > 0);
    };
    handler.on_data = [&](std::string_view bytes) { return take(bytes); };
    auto response = client_.stream(request, handler);

    if (write_error_) {
      count_on_bar(written_);
      return stop(fail("Не вдалося записати файл: " + os_error_text(write_error_)));
    }
    if (!response.ok()) {
      if (head_status_ == 0) {  // no answer at all
        if (last) return stop(fail("Немає зв'язку з сервером завантаження: " + response.error()));
        return retry(true);
      }
      return body_broken(last);
    }
    const int status = response->status;
    if (status == 200 && present > 0) {  // the server ignored the range: start the piece again
      if (auto ec = discard_piece()) return stop(os_failure(ec));
      return retry(false);
    }
    if (status >= 500 && status <= 599) {
      if (last) return stop(fail(server_answered(status, piece_.url)));
      return retry(true);
    }
    if (status < 200 || status > 299) return stop(fail(server_answered(status, piece_.url)));
    if (written_ < piece_.size) return body_broken(last);
    return verify();
  }

  // Reads back and hashes the bytes of the piece already in the file; answers
  // how many there were.
  Result<std::uint64_t> read_back(std::uint64_t present) {
    if (present == 0) return 0;
    if (auto ec = file_.seek(start_)) return fail(os_error_text(ec));
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackBytes, present)));
    std::uint64_t done = 0;
    while (done < present) {
      std::size_t got = 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), present - done));
      if (auto ec = file_.read_some(buffer.data(), want, got)) return fail(os_error_text(ec));
      if (got == 0) break;
      hash({buffer.data(), got});
      done += got;
    }
    return done;
  }

  // Feeds the piece's digest, and the whole file's where it is another one.
  void hash(std::string_view bytes) {
    piece_hash_.update(bytes);
    if (!one_digest_) whole_.update(bytes);
  }

  // One received chunk: written, then hashed, on the receiving thread (the
  // client takes large chunks, so this costs no more than the bytes need);
  // bytes past the piece's size are ignored.
  bool take(std::string_view bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), piece_.size - written_));
    if (n > 0) {
      const std::string_view piece = bytes.substr(0, n);
      if ((write_error_ = file_.write_all(piece.data(), piece.size()))) return false;
      written_ += n;
      hash(piece);
      counted_ = written_;
      tracker_.add_done(n);
      tracker_.transferred_bytes += n;
      report_progress(tracker_, false);
    }
    surplus_ += bytes.size() - n;
    return surplus_ <= kSurplusBytes;
  }

  // Puts `bytes` of this piece on the tracker's bar in place of what it had.
  void count_on_bar(std::uint64_t bytes) {
    if (bytes > counted_) {
      tracker_.add_done(bytes - counted_);
      report_progress(tracker_, false);
    } else {
      tracker_.remove_done(counted_ - bytes);
    }
    counted_ = bytes;
  }

  Outcome body_broken(bool last) {
    if (last) return stop(fail(garbled(piece_.url)));
    return retry(true);
  }

  Outcome verify() {
    if (same_digest(piece_hash_.hex(), piece_.sha256)) {
      if (one_digest_) whole_ = piece_hash_;
      return stop({});
    }
    if (auto ec = discard_piece()) return stop(os_failure(ec));
    return retry(false);
  }

  // Cuts the file back to the piece's start, and the bar with it.
  std::error_code discard_piece() {
    if (auto ec = file_.set_length(start_)) return ec;
    count_on_bar(0);
    return {};
  }

  const HttpClient& client_;
  platform::File& file_;
  const std::uint64_t start_;
  const Part& piece_;
  Sha256& whole_;
  const Sha256 snapshot_;
  const bool one_digest_;
  ProgressTracker& tracker_;
  Sha256 piece_hash_;
  std::uint64_t counted_ = 0;  // bytes of this piece on the tracker's bar
  std::uint64_t written_ = 0;
  std::uint64_t surplus_ = 0;  // bytes received past the piece
  int head_status_ = 0;
  std::error_code write_error_;
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::chrono::seconds download_pause(int attempt) { return std::chrono::seconds(std::min(3 * attempt + 2, 30)); }

Status download_file(const HttpClient& client, platform::File& file, std::uint64_t start, const Part& piece,
                     Sha256& whole_hasher, ProgressTracker& tracker) {
  return PieceDownload(client, file, start, piece, whole_hasher, tracker).run();
}

std::error_code create_folders_above(const fs::path& target, const fs::path& root) {
  if (!root.empty()) return platform::create_folders_beneath(root, target.parent_path());
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  return ec;
}

Result<fs::path> download_to_file(const HttpClient& client, const fs::path& target, std::string_view url,
                                  std::string_view sha256, std::uint64_t size, ProgressTracker& tracker,
                                  const fs::path& root) {
  std::error_code ec = create_folders_above(target, root);
  if (ec) return fail("Не вдалося створити теку: " + os_error_text(ec));
  platform::File file;
  if ((ec = file.open_update(target, root.empty() ? target.parent_path() : root))) {
    return fail("Не вдалося відкрити " + path_text(target) + ": " + os_error_text(ec));
  }
  const Part piece{std::string(url), size, std::string(sha256)};
  Sha256 whole;
  if (Status status = download_file(client, file, 0, piece, whole, tracker); !status) return fail(status.error());
  std::uint64_t length = 0;
  if ((ec = file.size(length))) return os_failure(ec);
  if (length != size && (ec = file.set_length(size))) return os_failure(ec);
  if ((ec = file.close())) return os_failure(ec);
  return target;
}

fs::path dl_file_path(const fs::path& staging_folder, std::string_view key) {
  std::string name;
  std::copy_if(key.begin(), key.end(), std::back_inserter(name), is_hex_digit);
  if (name.empty()) name = "part";
  return staging_folder / ".dl" / name;
}

bool file_matches_entry(const fs::path& root, const fs::path& path, const FileEntry& entry) {
  platform::TreeBeneath tree(root);
  return file_matches_entry(tree, path, entry);
}

bool file_matches_entry(platform::TreeBeneath& tree, const fs::path& path, const FileEntry& entry,
                        platform::FileInfo* seen) {
  platform::File file;
  platform::FileInfo info;
  if (tree.open_read(path, file, info) || info.size != entry.size) return false;
  if (seen) *seen = info;
  if (info.size >= kHashedMatchLimit) return true;
  auto digest = sha256_file(file);
  return digest.ok() && same_digest(*digest, entry.sha256);
}

}  // namespace zv
