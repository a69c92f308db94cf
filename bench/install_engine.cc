// The install engine's hot paths side by side with the system's own tools
// doing the same work, on the same files in one run, ours and theirs taking
// turns round by round (the machines are shared, so load comes and goes):
// SHA-256 of 1 GiB in memory against `openssl speed -evp sha256` (one core)
// and of a 1 GiB file against `openssl dgst -sha256`; a 1 GiB download from a
// loopback server, whole and in 8 parts, against curl alone and against curl
// followed by `openssl dgst -sha256` of what it fetched (the digests the
// download checks), by processor time per GiB (the server runs in a process
// of its own, so only the downloading side is counted); patching a 512 MiB
// voice bank and the full SHA-256 the install then checks, against `cp` and
// `openssl dgst -sha256` of the copy, the patch step also timed alone.
// Figures only; nothing is asserted. The big files live in a temporary
// folder removed at the end. ZV_ROUNDS sets the number of rounds (5).
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "figures.h"
#include "install/download.h"
#include "install/patch.h"
#include "platform/file.h"
#include "platform/file_digest.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

int rounds() {
  const char* text = std::getenv("ZV_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 5;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a program found on PATH, its standard output into `out` when given;
// answers whether it ended with 0.
bool run(const std::vector<std::string>& args, const fs::path& out = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ok = started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) std::fprintf(stderr, "failed: %s\n", args[0].c_str());
  return ok;
}

// One round's figures of ours and theirs.
struct Rounds {
  std::vector<double> ours, theirs, ratio;
  void add(double our, double their) {
    ours.push_back(our);
    theirs.push_back(their);
    ratio.push_back(our / their);
  }
};

// The goal of a comparison: the most the median ratio should be, or none
// with the reason (the tool does less of the work).
struct Goal {
  double at_most = 0;
  const char* none = "";
};

// Prints the rounds' spread and gives the median figure with its goal.
void print_rounds(const std::string& what, const char* unit, const Rounds& r, const char* tool, Goal goal) {
  const zv::bench::Spread ours = zv::bench::spread_of(r.ours), theirs = zv::bench::spread_of(r.theirs),
                          ratio = zv::bench::spread_of(r.ratio);
  const std::string goal_text =
      goal.at_most > 0 ? zv::bench::at_most(ratio.median, goal.at_most) : std::string("none: ") + goal.none;
  std::printf("%s (%zu rounds)\n", what.c_str(), r.ours.size());
  std::printf("  %-10s min %7.3f  median %7.3f  max %7.3f %s\n", "ours", ours.min, ours.median, ours.max, unit);
  std::printf("  %-10s min %7.3f  median %7.3f  max %7.3f %s\n", tool, theirs.min, theirs.median, theirs.max, unit);
  std::printf("  %-10s min %7.2fx median %7.2fx max %7.2fx  goal: %s\n", "ours/theirs", ratio.min, ratio.median,
              ratio.max, goal_text.c_str());
  zv::bench::figure(what, ours.median, unit, tool, theirs.median, ratio.median, goal_text);
}

// The same work should cost about the same.
constexpr Goal kGoal{1.10};
constexpr Goal kCurlAlone{0, "curl does not check the digests"};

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

void append_file(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary | std::ios::app) << in.rdbuf();
}

// Seconds `openssl speed` takes to hash 1 GiB in 1 MiB blocks on one core,
// from its machine-readable rate (+F:<n>:sha256:<bytes per second>), by the
// clock as ours is (without -elapsed it counts only its processor time).
double openssl_speed_seconds_per_gib(const fs::path& out) {
  // Its progress lines go to the standard error.
  const char* speed = "exec openssl speed -elapsed -evp sha256 -bytes 1048576 -seconds 1 -mr 2>/dev/null";
  if (!run({"sh", "-c", speed}, out)) return 0;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("+F:", 0) == 0) return static_cast<double>(kGiB) / std::stod(line.substr(line.rfind(':') + 1));
  }
  return 0;
}

void bench_sha256(const fs::path& root) {
  const fs::path file = root / "one.gib", speed = root / "speed.txt";
  write_pattern(file, kGiB);
  const std::string block(kMiB, 'x');
  Rounds memory, on_disk;
  for (int round = 0; round < rounds(); ++round) {
    const double ours = seconds_of([&] {
      zv::Sha256 digest;
      for (std::uint64_t done = 0; done < kGiB; done += block.size()) digest.update(block);
      (void)digest.hex();
    });
    memory.add(ours, openssl_speed_seconds_per_gib(speed));
    on_disk.add(seconds_of([&] { (void)zv::sha256_file(file); }),
                seconds_of([&] { run({"openssl", "dgst", "-sha256", file.string()}); }));
  }
  print_rounds("SHA-256 of 1 GiB in memory, seconds", "s", memory, "openssl speed -evp sha256", kGoal);
  print_rounds("SHA-256 of a 1 GiB file, seconds", "s", on_disk, "openssl dgst -sha256", kGoal);
  fs::remove(file);
  fs::remove(speed);
}

// Serves one file with ranges from the disk, as a release server would: whole
// at /file, and in eight parts at /part0 to /part7. It runs in a child process,
// so its processor time is not the downloader's.
class FileServer {
 public:
  explicit FileServer(const fs::path& file) {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(channel[0]);
      serve_forever(file, channel[1]);
    }
    close(channel[1]);
    if (read(channel[0], &port_, sizeof port_) != sizeof port_) std::abort();
    close(channel[0]);
  }
  ~FileServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  [[noreturn]] static void serve_forever(const fs::path& file, int channel) {
    const std::uint64_t size = fs::file_size(file);
    httplib::Server server;
    server.Get("/file", [&](const httplib::Request&, httplib::Response& res) { serve(res, file, 0, size); });
    server.Get(R"(/part(\d))", [&](const httplib::Request& req, httplib::Response& res) {
      const std::uint64_t part = size / 8;
      serve(res, file, std::stoull(req.matches[1]) * part, part);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (write(channel, &port, sizeof port) != sizeof port) _exit(1);
    close(channel);
    server.listen_after_bind();
    _exit(0);
  }

  // The bytes [begin, begin + length) of the file; httplib answers ranges of them.
  static void serve(httplib::Response& res, const fs::path& file, std::uint64_t begin, std::uint64_t length) {
    res.set_content_provider(length, "application/octet-stream",
                             [file, begin](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                               std::vector<char> buffer(std::min<std::size_t>(want, 1 << 20));
                               zv::platform::File in;
                               std::size_t got = 0;
                               if (in.open_read(file) || in.seek(begin + offset) ||
                                   in.read_some(buffer.data(), buffer.size(), got) || got == 0) {
                                 return false;
                               }
                               return sink.write(buffer.data(), got);
                             });
  }

  pid_t pid_ = 0;
  int port_ = 0;
};

// Fetches the pieces one after another into one file, as staging does, and
// checks the whole file's digest.
bool download_pieces(const zv::HttpClient& client, const fs::path& target, const std::vector<zv::Part>& pieces,
                     const std::string& digest) {
  zv::ProgressTracker tracker(zv::new_install_progress("voice", "v", "f", 0, kGiB, zv::phase::kDownload));
  zv::platform::File file;
  if (file.open_update(target)) return false;
  zv::Sha256 whole;
  std::uint64_t offset = 0;
  for (const zv::Part& piece : pieces) {
    if (!zv::download_file(client, file, offset, piece, whole, tracker)) return false;
    offset += piece.size;
  }
  return zv::same_digest(whole.hex(), digest);
}

void bench_download(const fs::path& root) {
  const fs::path source = root / "served.gib";
  write_pattern(source, kGiB);
  FileServer server(source);
  // The digests, as a manifest would list them.
  const std::string digest = *zv::sha256_file(source);
  std::vector<zv::Part> parts;
  std::vector<std::string> part_urls;
  {
    std::ifstream in(source, std::ios::binary);
    std::string piece(kGiB / 8, '\0');
    for (int i = 0; i < 8; ++i) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      part_urls.push_back(server.url("/part" + std::to_string(i)));
      parts.push_back({part_urls.back(), piece.size(), zv::sha256_hex(piece)});
    }
  }
  const std::vector<zv::Part> whole{{server.url("/file"), kGiB, digest}};
  auto client = *zv::HttpClient::create({});
  const fs::path ours_file = root / "downloaded.gib", curl_file = root / "curl.gib";
  std::vector<std::string> curl_parts{"curl", "-s"}, part_files;
  for (std::size_t i = 0; i < part_urls.size(); ++i) {
    part_files.push_back((root / ("curl.part" + std::to_string(i))).string());
    curl_parts.insert(curl_parts.end(), {part_urls[i], "-o", part_files.back()});
  }
  // The digests the download checks, made by openssl over what curl fetched:
  // the whole file's; in parts, each part's but the first (whose digest the
  // download takes from the whole file's running digest) and the whole's, fed
  // through cat (whose copy into the pipe counts too).
  const std::vector<std::string> whole_digest{"openssl", "dgst", "-sha256", curl_file.string()};
  std::string cat = "cat", later_parts;
  for (std::size_t i = 0; i < part_files.size(); ++i) {
    cat += " " + part_files[i];
    if (i > 0) later_parts += " " + part_files[i];
  }
  const std::vector<std::string> part_digests{
      "sh", "-c", "openssl dgst -sha256" + later_parts + " && " + cat + " | openssl dgst -sha256"};

  // Processor time and wall time of one download, ours in this process and
  // the tools in children.
  struct Figures {
    Rounds cpu, wall, cpu_with_digest;
  } whole_figures, part_figures;
  auto ours = [&](const std::vector<zv::Part>& pieces, double& cpu, double& wall) {
    fs::remove(ours_file);
    const double before = cpu_seconds(RUSAGE_SELF);
    wall = seconds_of([&] {
      if (!download_pieces(*client, ours_file, pieces, digest)) std::fprintf(stderr, "download failed\n");
    });
    cpu = cpu_seconds(RUSAGE_SELF) - before;
  };
  // The tools' processor time: curl's, and curl's with the digests after it.
  auto theirs = [&](const std::vector<std::string>& fetch, const fs::path& out,
                    const std::vector<std::string>& digests, double& cpu, double& cpu_with_digest, double& wall) {
    fs::remove(curl_file);
    for (const std::string& part : part_files) fs::remove(part);
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    wall = seconds_of([&] { run(fetch, out); });
    cpu = cpu_seconds(RUSAGE_CHILDREN) - before;
    run(digests);
    cpu_with_digest = cpu_seconds(RUSAGE_CHILDREN) - before;
  };
  auto one_round = [&](const std::vector<zv::Part>& pieces, const std::vector<std::string>& fetch, const fs::path& out,
                       const std::vector<std::string>& digests, Figures& figures) {
    double our_cpu, our_wall, their_cpu, their_cpu_with_digest, their_wall;
    ours(pieces, our_cpu, our_wall);
    theirs(fetch, out, digests, their_cpu, their_cpu_with_digest, their_wall);
    figures.cpu.add(our_cpu, their_cpu);
    figures.cpu_with_digest.add(our_cpu, their_cpu_with_digest);
    figures.wall.add(our_wall, their_wall);
  };
  for (int round = 0; round < rounds(); ++round) {
    one_round(whole, {"curl", "-s", server.url("/file")}, curl_file, whole_digest, whole_figures);
    one_round(parts, curl_parts, {}, part_digests, part_figures);
  }
  print_rounds("1 GiB download whole, processor seconds per GiB", "s", whole_figures.cpu, "curl", kCurlAlone);
  print_rounds("1 GiB download whole with its digest, processor seconds per GiB", "s", whole_figures.cpu_with_digest,
               "curl + openssl dgst", kGoal);
  print_rounds("1 GiB download whole, wall seconds", "s", whole_figures.wall, "curl", kCurlAlone);
  print_rounds("1 GiB download in 8 parts, processor seconds per GiB", "s", part_figures.cpu, "curl 8 parts",
               kCurlAlone);
  print_rounds("1 GiB download in 8 parts with their digests, processor seconds per GiB", "s",
               part_figures.cpu_with_digest, "curl 8 parts + openssl dgst", kGoal);
  print_rounds("1 GiB download in 8 parts, wall seconds", "s", part_figures.wall, "curl 8 parts", kCurlAlone);
  fs::remove(ours_file);
  fs::remove(curl_file);
  for (const std::string& part : part_files) fs::remove(part);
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
  append_file(root / "blocks", bank);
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
  append_file(root / "data", patch);
  fs::remove(root / "data");

  // The install checks the patched bank's full SHA-256; the same digest is
  // made of cp's copy.
  const fs::path copy = root / "copy.w3speech";
  Rounds with_copy;
  std::vector<double> apply_alone;
  for (int round = 0; round < rounds(); ++round) {
    fs::remove(copy);
    double applying = 0;
    const double ours = seconds_of([&] {
      fs::copy_file(bank, copy);
      applying = seconds_of([&] {
        if (!zv::apply_bank_patch(patch, copy, nullptr)) std::fprintf(stderr, "patch failed\n");
      });
      (void)zv::sha256_file(copy);
    });
    fs::remove(copy);
    const double theirs = seconds_of([&] {
      run({"cp", bank.string(), copy.string()});
      run({"openssl", "dgst", "-sha256", copy.string()});
    });
    with_copy.add(ours, theirs);
    apply_alone.push_back(applying);
  }
  char what[160];
  std::snprintf(what, sizeof what, "Patch of a 512 MiB bank (%llu MiB patch): copy+apply+SHA-256, seconds",
                static_cast<unsigned long long>(fs::file_size(patch) / kMiB));
  print_rounds(what, "s", with_copy, "cp + openssl dgst", kGoal);
  const zv::bench::Spread alone = zv::bench::spread_of(apply_alone);
  std::printf("  %-10s min %7.3f  median %7.3f  max %7.3f s\n", "apply alone", alone.min, alone.median, alone.max);
  zv::bench::figure("Patch of a 512 MiB bank, apply alone", alone.median, "s");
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
  std::printf("%u cores, load at start %s\n", std::thread::hardware_concurrency(), zv::bench::load_average().c_str());
  if (only.empty() || only == "sha256") bench_sha256(root);
  if (only.empty() || only == "download") bench_download(root);
  if (only.empty() || only == "patch") bench_patch(root);
  std::printf("load at end %s\n", zv::bench::load_average().c_str());
  fs::remove_all(root);
  return 0;
}
