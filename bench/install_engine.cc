// The install engine's hot paths side by side with the system's own tools, on
// the same files in one run: SHA-256 of 1 GiB against sha256sum, a 1 GiB
// download in 8 parts from a loopback server against curl, and patching a
// 512 MiB voice bank against copying it with cp. Figures only; nothing is
// asserted. The big files live in a temporary folder removed at the end.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "install/download.h"
#include "install/patch.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The better of three runs.
double best_of_three(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, seconds_of(work));
  return best;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void write_pattern(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
}

void print_row(const char* what, double ours, double theirs, const char* tool, std::uint64_t bytes) {
  std::printf("%-34s ours %7.3f s (%7.1f MiB/s)  %-9s %7.3f s (%7.1f MiB/s)  ours/theirs throughput %.2fx\n", what,
              ours, bytes / kMiB / ours, tool, theirs, bytes / kMiB / theirs, theirs / ours);
}

void bench_sha256(const fs::path& root) {
  const fs::path file = root / "one.gib";
  write_pattern(file, kGiB);
  std::string digest;
  const double ours = best_of_three([&] { digest = *zv::sha256_file(file); });
  const double theirs = best_of_three([&] { run("sha256sum " + file.string() + " > /dev/null"); });
  print_row("SHA-256 of 1 GiB", ours, theirs, "sha256sum", kGiB);
  fs::remove(file);
}

// Serves one file with ranges from the disk, as a release server would: whole
// at /file, and in eight parts at /part0 to /part7.
class FileServer {
 public:
  explicit FileServer(fs::path file) : file_(std::move(file)), size_(fs::file_size(file_)) {
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) { serve(res, 0, size_); });
    server_.Get(R"(/part(\d))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::uint64_t part = size_ / 8;
      serve(res, std::stoull(req.matches[1]) * part, part);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // The bytes [begin, begin + length) of the file; httplib answers ranges of them.
  void serve(httplib::Response& res, std::uint64_t begin, std::uint64_t length) {
    res.set_content_provider(length, "application/octet-stream",
                             [this, begin](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                               std::vector<char> buffer(std::min<std::size_t>(want, 1 << 20));
                               zv::platform::File in;
                               std::size_t got = 0;
                               if (in.open_read(file_) || in.seek(begin + offset) ||
                                   in.read_some(buffer.data(), buffer.size(), got) || got == 0) {
                                 return false;
                               }
                               return sink.write(buffer.data(), got);
                             });
  }

  fs::path file_;
  std::uint64_t size_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void bench_download(const fs::path& root) {
  const fs::path source = root / "served.gib";
  write_pattern(source, kGiB);
  // The parts' digests, as a manifest would list them.
  std::vector<zv::Part> parts;
  FileServer server(source);
  {
    std::ifstream in(source, std::ios::binary);
    std::string piece(kGiB / 8, '\0');
    for (int i = 0; i < 8; ++i) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      parts.push_back({server.url("/part" + std::to_string(i)), piece.size(), zv::sha256_hex(piece)});
    }
  }
  auto client = *zv::HttpClient::create({});
  const fs::path target = root / "downloaded.gib";
  const double ours = best_of_three([&] {
    fs::remove(target);
    zv::ProgressTracker tracker(zv::new_install_progress("voice", "v", "f", 0, kGiB, zv::phase::kDownload));
    zv::platform::File file;
    file.open_update(target);
    zv::Sha256 whole;
    std::uint64_t offset = 0;
    for (zv::Part& part : parts) {
      if (!zv::download_file(*client, file, offset, part, whole, tracker)) std::fprintf(stderr, "download failed\n");
      offset += part.size;
    }
  });
  const double theirs = best_of_three([&] { run("curl -s -o " + (root / "curl.gib").string() + " " + server.url("/file")); });
  print_row("1 GiB download in 8 parts", ours, theirs, "curl", kGiB);
  fs::remove(target);
  fs::remove(root / "curl.gib");
  fs::remove(source);
}

void bench_patch(const fs::path& root) {
  // 8,191 lines of 64 KiB speech each: a bank of almost 512 MiB. The patch replaces
  // every eighth line: half in place, half with a longer block appended.
  constexpr std::uint32_t kLines = 8191, kBlock = 64 * 1024;
  const std::uint64_t index_at = 12, data_at = index_at + 40ull * kLines;
  std::string head = "CPSW" + std::string(6, '\0');
  head.push_back(static_cast<char>(0x40 | (kLines & 0x3F)));
  head.push_back(static_cast<char>(kLines >> 6));
  std::string index(40ull * kLines, '\0');
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  for (std::uint32_t i = 0; i < kLines; ++i) {
    put32(index, 40 * i, i ^ zv::kLineIdMask);
    put32(index, 40 * i + 8, static_cast<std::uint32_t>(data_at + std::uint64_t{kBlock} * i));
    put32(index, 40 * i + 16, kBlock);
  }
  const fs::path bank = root / "bank.w3speech";
  {
    std::ofstream out(bank, std::ios::binary);
    out << head << index;
  }
  write_pattern(root / "blocks", std::uint64_t{kBlock} * kLines);
  run("cat " + (root / "blocks").string() + " >> " + bank.string());
  fs::remove(root / "blocks");

  std::string entries = "{\"entries\":[";
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < kLines; i += 8) {
    const std::uint64_t length = (i / 8) % 2 ? kBlock + 4096 : kBlock;
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", i);
    entries += std::string(offset ? "," : "") + "{\"id\":\"" + id + "\",\"wave\":[" + std::to_string(offset) + "," +
               std::to_string(length) + "]}";
    offset += length;
  }
  entries += "]}";
  const fs::path patch = root / "bank.znpatch";
  {
    std::ofstream out(patch, std::ios::binary);
    std::string prefix = "ZNPATCH1";
    for (int b = 0; b < 4; ++b) prefix.push_back(static_cast<char>(entries.size() >> (8 * b)));
    out << prefix << entries;
  }
  write_pattern(root / "data", offset);
  run("cat " + (root / "data").string() + " >> " + patch.string());
  fs::remove(root / "data");

  const fs::path copy = root / "copy.w3speech";
  const double copy_and_apply = best_of_three([&] {
    fs::remove(copy);
    fs::copy_file(bank, copy);
    if (!zv::apply_bank_patch(patch, copy, nullptr)) std::fprintf(stderr, "patch failed\n");
  });
  const double copy_only = best_of_three([&] {
    fs::remove(copy);
    fs::copy_file(bank, copy);
  });
  const double cp = best_of_three([&] {
    fs::remove(copy);
    run("cp " + bank.string() + " " + copy.string());
  });
  std::printf("Patch of a 512 MiB bank (%llu MiB patch): copy+apply %.3f s, apply alone %.3f s, cp %.3f s; "
              "copy+apply / cp time %.2fx\n",
              static_cast<unsigned long long>(fs::file_size(patch) / kMiB), copy_and_apply,
              copy_and_apply - copy_only, cp, copy_and_apply / cp);
  fs::remove(copy);
  fs::remove(bank);
  fs::remove(patch);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "zv-engine-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "sha256") bench_sha256(root);
  if (only.empty() || only == "download") bench_download(root);
  if (only.empty() || only == "patch") bench_patch(root);
  fs::remove_all(root);
  return 0;
}
