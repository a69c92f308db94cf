// Crash trials: the launcher, as its own process, is killed (SIGKILL) at
// random moments of an install and of an update; after each kill it is
// started again, asked for the components, and the mod on disk must be
// whole: the old or the new copy live and complete, never a half-built one,
// and one more apply must finish the job.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "base/sha256.h"
#include "install/patch.h"
#include "platform/file_digest.h"
#include "release/stamp.h"
#include "shell/settings.h"
#include "support/temp_home.h"
#include "support/test_release.h"
#include "support/voice_bank.h"

extern char** environ;

namespace zv::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kUaLink = "content/content0/uapc.w3speech";
const std::string kGameBank = "content/content0/plpc.w3speech";
constexpr int kTrialsPerKind = 30;
constexpr int kWorkers = 4;

// The headless launcher as a child process with a home of its own, driven
// over its loopback bridge.
class LauncherChild {
 public:
  LauncherChild(const fs::path& home, const std::string& beta_manifest) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_RUNTIME_DIR"] = (home / "run").string();
    env["ZORNIVEL_BETA_MANIFEST"] = beta_manifest;
    fs::create_directories(home / "run");
    for (const auto& [key, value] : env) env_.push_back(key + "=" + value);
    log_ = home / "launcher.log";
  }
  ~LauncherChild() { kill(); }

  // Starts the program; false when its bridge does not come up.
  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> argv{const_cast<char*>(ZV_HEADLESS_HOST_PATH), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : env_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, ZV_HEADLESS_HOST_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    std::string line;
    const auto deadline = Clock::now() + 20s;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (line.rfind("bridge http://127.0.0.1:", 0) != 0 || colon == std::string::npos) return false;
    port_ = std::stoi(line.substr(colon + 1));
    return true;
  }

  // The command's answer: success and the JSON text of the result or error.
  std::pair<bool, std::string> invoke(const std::string& command, std::chrono::seconds limit = 60s) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(limit);
    httplib::Result answer = client.Post("/invoke/" + command, "{}", "application/json");
    if (!answer) return {false, "no answer"};
    return {answer->status == 200, answer->body};
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::vector<std::string> env_;
  fs::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Release {
  std::string manifest;  // its address
  std::vector<Component> components;
};

class CrashTrials : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    server.throttle(500us);
    fresh_game = root() / "fresh";
    fs::create_directories(fresh_game / "bin/x64_dx12");
    write("fresh/bin/x64_dx12/witcher3.exe", "MZ");
    write("fresh/" + kGameBank, make_bank({{1, "AAAA", "aa"}, {2, test_bytes(200'000, 7), "bb"}}));
    old_release = make_release("/old", 1);
    new_release = make_release("/new", 2);
  }

  // Two components of 41 and 1 files; a second generation changes a third of
  // the voice files, the bank's patch and the whole video file.
  Release make_release(const std::string& prefix, unsigned generation) {
    std::vector<FileEntry> voice_files;
    for (unsigned i = 0; i < 40; ++i) {
      const unsigned seed = i % 3 == 0 ? 1000 * generation + i : i;
      voice_files.push_back(served_file(server, "content/lines" + std::to_string(i / 10) + "/f" + std::to_string(i),
                                        test_bytes(20'000 + 1000 * i, seed)));
    }
    const std::string patch = make_patch(R"({"entries":[{"id":"0x00000001","wave":[0,4]}]})",
                                         generation == 1 ? "UKR1" : "UKR2");
    const fs::path scratch = write("scratch/bank", slurp(fresh_game / kGameBank));
    EXPECT_TRUE(apply_bank_patch(write("scratch/patch", patch), scratch, nullptr).ok());
    FileEntry bank;
    bank.path = "content/uapc.w3speech";
    bank.size = fs::file_size(scratch);
    bank.sha256 = sha256_hex(slurp(scratch));
    bank.from_game = kGameBank;
    bank.patches = std::vector<Patch>{{sha256_hex(slurp(fresh_game / kGameBank)),
                                       server.put(prefix + "/patch", patch), patch.size(), sha256_hex(patch)}};
    bank.link = kUaLink;
    voice_files.push_back(bank);
    const std::string movie = test_bytes(1'000'000, 50 + generation);
    FileEntry clip = served_file(server, "content/intro.usm", movie);
    clip.url.reset();
    std::vector<Part> parts;
    for (std::size_t at = 0; at < movie.size(); at += 250'000) {
      const std::string piece = movie.substr(at, 250'000);
      parts.push_back({server.put(prefix + "/part" + std::to_string(at), piece), piece.size(), sha256_hex(piece)});
    }
    clip.parts = parts;
    const std::string version = generation == 1 ? "1.0" : "2.0";
    Release release{server.url(prefix + "/beta/manifest.json"),
                    {make_component("voice", "modZornivel", version, voice_files),
                     make_component("video", "modZornivelVideo", version, {clip})}};
    server.put(prefix + "/beta/manifest.json", manifest_text(release.components, "beta"));
    return release;
  }

  // A player's machine: the game folder (a copy of `game`) and the settings.
  fs::path machine(const std::string& name, const fs::path& game) {
    const fs::path home = root() / name;
    fs::create_directories(home / "game");
    fs::copy(game, home / "game", fs::copy_options::recursive);
    PersistedSettings settings = default_settings();
    settings.game_dir = (home / "game").string();
    settings.game_confirmed = true;
    settings.autostart = false;
    write(fs::relative(home / ".config/zornivel/config.json", root()), settings_to_text(settings));
    return home;
  }

  // What is wrong with the machine's mod after a restart, or nothing.
  std::string judge(const fs::path& home, const std::string& components, bool had_old) {
    const fs::path game = home / "game";
    const json::Document answer = json::Document::parse(components, nullptr, false);
    if (!answer.is_array() || answer.size() != 2) return "the component list: " + components;
    for (std::size_t i = 0; i < 2; ++i) {
      const Component& fresh = new_release.components[i];
      const fs::path live = game / "mods" / fresh.dir;
      for (const char* stray : {".new", ".old"}) {
        if (fs::exists(game / "mods" / (fresh.dir + stray))) return fresh.dir + stray + " left in mods";
      }
      std::optional<Stamp> stamp = read_stamp(live);
      if (!stamp) {
        if (fs::exists(live)) return fresh.dir + " is live without a stamp";
        if (had_old) return fresh.dir + ": the old copy is gone";
        if (answer[i]["state"] != "none") return fresh.dir + " answered " + std::string(answer[i]["state"]);
        continue;
      }
      const Component& expected = stamp->version == fresh.version ? fresh : old_release.components[i];
      if (stamp->version != expected.version || (!had_old && expected.version != fresh.version)) {
        return fresh.dir + " holds version " + stamp->version;
      }
      if (answer[i]["state"] != "ours" || answer[i]["version"] != stamp->version) {
        return fresh.dir + " answered " + answer[i].dump();
      }
      if (stamp->files.size() != expected.files.size()) return fresh.dir + ": the stamp lists other files";
      for (const FileEntry& entry : expected.files) {
        auto digest = sha256_file(live / entry.path);
        if (!digest || *digest != entry.sha256 || stamp->files[entry.path] != entry.sha256) {
          return fresh.dir + ": " + entry.path + " is not the release's";
        }
      }
      if (fresh.id == "voice") {
        auto linked = sha256_file(game / kUaLink);
        if (!linked || *linked != stamp->files["content/uapc.w3speech"]) return "the voice bank is not linked";
      }
    }
    return {};
  }

  // One trial: apply, kill after `delay`, restart, judge, apply again.
  std::string trial(const std::string& name, const fs::path& game, bool had_old, std::chrono::microseconds delay) {
    const fs::path home = machine(name, game);
    {
      LauncherChild launcher(home, new_release.manifest);
      if (!launcher.start()) return "the launcher did not start";
      std::thread apply([&] { launcher.invoke("apply_components"); });
      std::this_thread::sleep_for(delay);
      launcher.kill();
      apply.join();
    }
    LauncherChild again(home, new_release.manifest);
    if (!again.start()) return "the launcher did not start again";
    auto [listed, components] = again.invoke("components");
    if (!listed) return "components: " + components;
    note_outcome(home / "game");
    if (std::string wrong = judge(home, components, had_old); !wrong.empty()) return wrong;
    if (!again.invoke("fetch_manifest").first) return "the release could not be fetched";
    auto [applied, answer] = again.invoke("apply_components");
    if (!applied) return "the second apply: " + answer;
    auto [relisted, after] = again.invoke("components");
    const json::Document states = json::Document::parse(after, nullptr, false);
    for (const auto& state : states) {
      if (state["version"] != new_release.components[0].version || !state["action"].is_null()) {
        return "after the second apply: " + after;
      }
    }
    fs::remove_all(home);
    return {};
  }

  // The game folder with the old release installed, and how long that took.
  std::pair<fs::path, Clock::duration> installed_old() {
    const fs::path home = machine("installed-old", fresh_game);
    LauncherChild launcher(home, old_release.manifest);
    EXPECT_TRUE(launcher.start());
    const auto started = Clock::now();
    auto [ok, answer] = launcher.invoke("apply_components");
    EXPECT_TRUE(ok) << answer;
    return {home / "game", Clock::now() - started};
  }

  // Where the kill left the voice component, counted over the trials.
  void note_outcome(const fs::path& game) {
    std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
    std::string outcome = !stamp ? "nothing live" : stamp->version == "2.0" ? "new copy live" : "old copy live";
    if (fs::exists(game / "mods_off/modZornivel.new")) outcome += ", staging to continue";
    std::lock_guard lock(outcomes_mutex);
    ++outcomes[outcome];
  }

  ReleaseServer server;
  std::mutex outcomes_mutex;
  std::map<std::string, int> outcomes;
  fs::path fresh_game;
  Release old_release, new_release;
};

TEST_F(CrashTrials, AKilledInstallOrUpdateLeavesAWholeModAndIsFinishedByTheNextApply) {
  auto [old_game, install_time] = installed_old();
  // Kill moments spread over a whole install and a little past it.
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(install_time * 13 / 10) + 50ms;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::int64_t> moment(0, span.count());
  struct Plan {
    std::string name;
    bool update;
    std::chrono::microseconds delay;
  };
  std::vector<Plan> plans;
  for (int i = 0; i < 2 * kTrialsPerKind; ++i) {
    const bool update = i % 2 == 1;
    plans.push_back({(update ? "update-" : "install-") + std::to_string(i), update,
                     std::chrono::microseconds(moment(random))});
  }

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> broken;
  const auto started = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < plans.size();) {
        const Plan& plan = plans[i];
        std::string wrong = trial(plan.name, plan.update ? old_game : fresh_game, plan.update, plan.delay);
        if (!wrong.empty()) {
          std::lock_guard lock(mutex);
          broken.push_back(plan.name + " killed at " + std::to_string(plan.delay.count() / 1000) + " ms: " + wrong);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("crash trials: %zu (install and update, killed within %lld ms), broken: %zu, %.1f s\n", plans.size(),
              static_cast<long long>(span.count() / 1000), broken.size(), seconds);
  for (const auto& [outcome, count] : outcomes) std::printf("  %3d: %s\n", count, outcome.c_str());
  for (const std::string& why : broken) ADD_FAILURE() << why;
}

}  // namespace
}  // namespace zv::testing
