// Crash trials: the launcher, as its own process, is killed (SIGKILL) at
// random moments of an install, an update, the folder swap, the channel
// switch and a settings save; after each kill it is started again and what
// it finds must be whole: the old or the new copy of the mod live and
// complete, never a half-built one, and config.json one of the saved records.
// Then the work is done once more and must finish. Each test's trials run in
// shards, each a test of its own, so that no test runs for long.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "base/sha256.h"
#include "install/patch.h"
#include "platform/file_digest.h"
#include "release/stamp.h"
#include "shell/settings.h"
#include "shell/vote_queue.h"
#include "support/host_process.h"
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
const std::string kBackup = "mods_backup/modZornivel-1.0";
constexpr int kWorkers = 4;
// A shard takes every kShards-th trial of the plans its test made.
constexpr int kShards = 4;

// The environment of a launcher with a home of its own.
std::vector<std::string> launcher_environment(const fs::path& home, const std::string& beta_manifest) {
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
  env["XDG_DOCUMENTS_DIR"] = (home / "Documents").string();
  env["XDG_DESKTOP_DIR"] = (home / "Desktop").string();
  env["ZORNIVEL_BETA_MANIFEST"] = beta_manifest;
  fs::create_directories(home / "run");
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

// The headless launcher as a child process with a home of its own, driven
// over its loopback bridge.
class LauncherChild : public HostProcess {
 public:
  LauncherChild(const fs::path& home, const std::string& beta_manifest)
      : HostProcess(launcher_environment(home, beta_manifest), home / "launcher.log") {}
};

// The work a trial kills: nothing, or what went wrong when it ran whole.
using Work = std::function<std::string(LauncherChild&)>;

// Whether an event of the launcher is the one looked for.
using EventMatch = std::function<bool(const std::string& name, const json::Document& payload)>;

EventMatch swap_of(const std::string& component) {
  return [component](const std::string& name, const json::Document& payload) {
    return name == "install-progress" && payload.is_object() && payload["phase"] == "swap" &&
           payload["component"] == component;
  };
}

// Waits for the moment a kill is timed from, calling `armed` once it is
// watching; false when the launcher ended first.
using Moment = std::function<bool(LauncherChild& launcher, const std::function<void()>& armed)>;

Moment after_event(EventMatch match) {
  return [match](LauncherChild& launcher, const std::function<void()>& armed) {
    std::promise<void> subscribed;
    std::thread arm([&] {
      subscribed.get_future().wait();
      armed();
    });
    bool met = false;
    launcher.watch(
        [&](const std::string& name, const json::Document& payload) {
          met = match(name, payload);
          return !met;
        },
        subscribed);
    arm.join();
    return met;
  };
}

// The first file or folder deleted or moved away anywhere in the tree.
Moment first_change_in(fs::path folder) {
  return [folder](LauncherChild& launcher, const std::function<void()>& armed) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    constexpr std::uint32_t kGoing = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
    bool watching = ::inotify_add_watch(watch, folder.c_str(), kGoing) >= 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_directory()) watching = watching && ::inotify_add_watch(watch, entry.path().c_str(), kGoing) >= 0;
    }
    armed();
    bool changed = false;
    while (watching && !changed && launcher.running()) {
      pollfd ready{watch, POLLIN, 0};
      changed = ::poll(&ready, 1, 50) > 0;
    }
    ::close(watch);
    return changed;
  };
}

struct Release {
  std::string manifest;  // its address
  std::vector<Component> components;
};

struct Plan {
  std::string name;
  std::size_t variant = 0;
  std::chrono::microseconds delay{0};
};

// Which copies of the mod may be live after a kill, and after the work.
struct Allowed {
  bool old_copy = false;
  bool no_copy = false;
  // The release channel keeps a beta copy of the video component.
  bool beta_video_stays = false;
};

std::optional<PersistedSettings> parsed_settings(const std::string& text) {
  try {
    return read_settings(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The edited settings of one save in a series; the key name tells which.
std::string key_of(int save) { return "IK_F" + std::to_string(save % 20 + 1); }
bool hints_of(int save) { return save % 2 == 0; }
bool pad_of(int save) { return save % 4 < 2; }

class CrashTrials : public TempHome, public ::testing::WithParamInterface<int> {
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
    stable_manifest = server.put("/stable/manifest.json", manifest_text(new_release.components));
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

  // A player's machine: the game folder (a copy of `game`), the game's own
  // settings files and the launcher's settings, the release channel's
  // manifest on the test server.
  fs::path machine(const std::string& name, const fs::path& game) {
    const fs::path home = root() / name;
    fs::create_directories(home / "game");
    fs::copy(game, home / "game", fs::copy_options::recursive);
    const fs::path documents = fs::relative(home / "Documents/The Witcher 3", root());
    write(documents / "user.settings", "[Localization]\r\nSpeechLanguage=EN\r\nTextLanguage=EN\r\n");
    write(documents / "input.settings", "[Exploration]\r\nIK_E=(Action=Interact)\r\n");
    PersistedSettings settings = default_settings();
    settings.game_dir = (home / "game").string();
    settings.game_confirmed = true;
    settings.autostart = false;
    settings.stats = false;
    settings.site_url = "http://127.0.0.1:1";  // no site: nothing waits on one
    settings.manifest_url = stable_manifest;
    write(fs::relative(home / ".config/zornivel/config.json", root()), settings_to_text(settings));
    return home;
  }

  // What is wrong with the machine's mod after a restart, or nothing.
  std::string judge_mod(const fs::path& home, const std::string& components, Allowed allowed) {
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
        if (!allowed.no_copy) return fresh.dir + ": the old copy is gone";
        if (answer[i]["state"] != "none") return fresh.dir + " answered " + std::string(answer[i]["state"]);
        continue;
      }
      const Component& expected = stamp->version == fresh.version ? fresh : old_release.components[i];
      if (stamp->version != expected.version || (!allowed.old_copy && expected.version != fresh.version)) {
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

  // Both components at the new release, nothing left to do.
  static std::string judge_finished(const std::string& components, Allowed allowed) {
    const json::Document states = json::Document::parse(components, nullptr, false);
    for (const auto& state : states) {
      const bool kept = allowed.beta_video_stays && state["id"] == "video" && state["channel"] == "beta";
      if ((state["version"] != "2.0" && !kept) || !state["action"].is_null()) {
        return "after the work was done again: " + components;
      }
    }
    return {};
  }

  // Starts the launcher on the machine, runs `work` on it and kills it
  // `delay` after the work began or after `moment`.
  std::string kill_during(const fs::path& home, const std::string& beta, const Work& work,
                          std::chrono::microseconds delay, const Moment& moment = {}) {
    LauncherChild launcher(home, beta);
    if (!launcher.start()) return "the launcher did not start";
    std::atomic<bool> met{!moment};
    std::thread watcher;
    if (moment) {
      std::promise<void> armed;
      watcher = std::thread([&] {
        if (!moment(launcher, [&] { armed.set_value(); })) return;
        met = true;
        std::this_thread::sleep_for(delay);
        launcher.end();
      });
      armed.get_future().wait();
    }
    std::thread worker([&] { work(launcher); });
    if (!moment) {
      std::this_thread::sleep_for(delay);
      launcher.end();
    }
    worker.join();
    launcher.end();  // when the work ended before its moment
    if (watcher.joinable()) watcher.join();
    return met ? "" : "the work ended before the moment of the kill";
  }

  // The mod's work killed, then judged after a restart and done again.
  std::string mod_trial(const fs::path& home, const std::string& beta, const Work& work,
                        Allowed allowed, std::chrono::microseconds delay, const Moment& moment = {}) {
    if (std::string wrong = kill_during(home, beta, work, delay, moment); !wrong.empty()) return wrong;
    LauncherChild again(home, beta);
    if (!again.start()) return "the launcher did not start again";
    auto [listed, components] = again.invoke("components");
    if (!listed) return "components: " + components;
    note_outcome(home / "game");
    if (std::string wrong = judge_mod(home, components, allowed); !wrong.empty()) return wrong;
    if (std::string failed = work(again); !failed.empty()) return "the work done again: " + failed;
    auto [relisted, after] = again.invoke("components");
    if (std::string wrong = judge_finished(after, allowed); !wrong.empty()) return wrong;
    fs::remove_all(home);
    return {};
  }

  static std::string apply(LauncherChild& launcher) {
    if (auto [fetched, error] = launcher.invoke("fetch_manifest"); !fetched) return error;
    auto [applied, answer] = launcher.invoke("apply_components");
    return applied ? "" : answer;
  }
  static std::string leave_beta(LauncherChild& launcher) {
    if (auto [left, error] = launcher.invoke("set_channel", R"({"beta":false})"); !left) return error;
    auto [applied, answer] = launcher.invoke("apply_components");
    return applied ? "" : answer;
  }
  // Leaving the beta on a machine that keeps a backup of the voice component,
  // which the switch must bring live whatever an earlier, killed one did.
  static Work leave_beta_restoring(const fs::path& game) {
    return [game](LauncherChild& launcher) -> std::string {
      if (auto [left, error] = launcher.invoke("set_channel", R"({"beta":false})"); !left) return error;
      if (fs::exists(game / kBackup)) return "the backup was left unrestored";
      std::optional<Stamp> live = read_mod_stamp(game, "modZornivel");
      if (!live || live->channel == "beta") return "no release copy is live after leaving the beta";
      auto [applied, answer] = launcher.invoke("apply_components");
      return applied ? "" : answer;
    };
  }

  // The game folder with the old release installed from the beta, and how
  // long that took.
  std::pair<fs::path, Clock::duration> installed_old() {
    const fs::path home = machine("installed-old", fresh_game);
    LauncherChild launcher(home, old_release.manifest);
    EXPECT_TRUE(launcher.start());
    const auto started = Clock::now();
    auto [ok, answer] = launcher.invoke("apply_components");
    EXPECT_TRUE(ok) << answer;
    return {home / "game", Clock::now() - started};
  }

  // How long the work takes, undisturbed, on a machine of its own; with
  // `moment`, from that event to the next one.
  Clock::duration time_of(const fs::path& game, const std::string& beta,
                          const Work& work, const EventMatch& moment = {}) {
    const fs::path home = machine("timed", game);
    LauncherChild launcher(home, beta);
    EXPECT_TRUE(launcher.start());
    std::optional<Clock::time_point> from;
    std::promise<Clock::time_point> to;
    std::thread watcher;
    if (moment) {
      std::promise<void> subscribed;
      watcher = std::thread([&] {
        launcher.watch(
            [&](const std::string& name, const json::Document& payload) {
              if (from) {
                to.set_value(Clock::now());
                return false;
              }
              if (moment(name, payload)) from = Clock::now();
              return true;
            },
            subscribed);
      });
      subscribed.get_future().wait();
    }
    const auto started = Clock::now();
    const std::string failed = work(launcher);
    const auto ended = Clock::now();
    EXPECT_EQ(failed, "");
    std::future<Clock::time_point> next = to.get_future();
    const bool timed = moment && next.wait_for(10s) == std::future_status::ready;
    launcher.end();
    if (watcher.joinable()) watcher.join();
    fs::remove_all(home);
    if (!moment) return ended - started;
    EXPECT_TRUE(timed) << "the moment never came";
    return timed ? next.get() - *from : 10ms;
  }

  // How long after the first file of the beta copy goes the backup takes its
  // place, undisturbed, on a machine of its own.
  Clock::duration removal_to_restore(const fs::path& game) {
    const fs::path home = machine("timed-restore", game);
    LauncherChild launcher(home, old_release.manifest);
    EXPECT_TRUE(launcher.start());
    std::optional<Clock::time_point> removed, restored;
    std::promise<void> removal_armed, restore_armed;
    auto time_first_change = [&launcher](fs::path folder, std::optional<Clock::time_point>& at, std::promise<void>& armed) {
      return std::thread([&launcher, folder, &at, &armed] {
        if (first_change_in(folder)(launcher, [&] { armed.set_value(); })) at = Clock::now();
      });
    };
    std::thread removal = time_first_change(home / "game/mods/modZornivel", removed, removal_armed);
    std::thread restore = time_first_change(home / "game/mods_backup", restored, restore_armed);
    removal_armed.get_future().wait();
    restore_armed.get_future().wait();
    EXPECT_EQ(leave_beta_restoring(home / "game")(launcher), "");
    launcher.end();
    removal.join();
    restore.join();
    fs::remove_all(home);
    EXPECT_TRUE(removed && restored) << "the beta copy's removal and the backup's restore were not both seen";
    return removed && restored ? *restored - *removed : 10ms;
  }

  // Where the kill left the voice component, counted over the trials.
  void note_outcome(const fs::path& game) {
    std::optional<Stamp> stamp = read_mod_stamp(game, "modZornivel");
    std::string outcome = !stamp ? "nothing live" : stamp->version == "2.0" ? "new copy live" : "old copy live";
    if (fs::exists(game / "mods_off/modZornivel.new")) outcome += ", staging to continue";
    if (fs::exists(game / kBackup)) outcome += ", the backup waiting";
    note(outcome);
  }
  void note(const std::string& outcome) {
    std::lock_guard lock(outcomes_mutex);
    ++outcomes[outcome];
  }

  // Kill moments at random over `span`, one per trial, the trials taking
  // the variants in turn; `by_magnitude` spreads them evenly over the orders
  // of magnitude from 10 µs on instead, for work whose steps take from
  // microseconds to milliseconds.
  static std::vector<Plan> plans(const std::vector<std::string>& variants, std::size_t count, Clock::duration span,
                                 bool by_magnitude = false) {
    std::mt19937 random(20261216);
    const double longest = std::max(10.0, std::chrono::duration<double, std::micro>(span).count());
    std::uniform_real_distribution<double> even(0, longest), magnitude(std::log(10.0), std::log(longest));
    std::vector<Plan> made;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t variant = i % variants.size();
      const double delay = by_magnitude ? std::exp(magnitude(random)) : even(random);
      made.push_back({variants[variant] + "-" + std::to_string(i), variant,
                      std::chrono::microseconds(static_cast<std::int64_t>(delay))});
    }
    return made;
  }

  // Whether the trial or case of that number is this shard's.
  bool in_shard(std::size_t number) const { return number % kShards == static_cast<std::size_t>(GetParam()); }

  // Runs this shard's trials on a few workers, prints their figures and fails
  // for every broken one.
  void run_trials(const std::string& what, const std::vector<Plan>& plans, Clock::duration span,
                  const std::function<std::string(const Plan&)>& trial) {
    outcomes.clear();
    std::vector<const Plan*> mine;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (in_shard(i)) mine.push_back(&plans[i]);
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<std::string> broken;
    const auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < mine.size();) {
          const Plan& plan = *mine[i];
          std::string wrong = trial(plan);
          if (!wrong.empty()) {
            std::lock_guard lock(mutex);
            broken.push_back(plan.name + " killed at " + std::to_string(plan.delay.count()) + " µs: " + wrong);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("crash trials, %s, shard %d of %d: %zu of %zu, killed within %.1f ms, broken: %zu, %.1f s\n",
                what.c_str(), GetParam() + 1, kShards, mine.size(), plans.size(),
                std::chrono::duration<double, std::milli>(span).count(), broken.size(), seconds);
    for (const auto& [outcome, count] : outcomes) std::printf("  %3d: %s\n", count, outcome.c_str());
    for (const std::string& why : broken) ADD_FAILURE() << why;
  }

  ReleaseServer server;
  std::mutex outcomes_mutex;
  std::map<std::string, int> outcomes;
  fs::path fresh_game;
  Release old_release, new_release;
  std::string stable_manifest;
};

TEST_P(CrashTrials, AKilledInstallOrUpdateLeavesAWholeModAndIsFinishedByTheNextApply) {
  auto [old_game, install_time] = installed_old();
  // Kill moments spread over a whole install and a little past it.
  const auto span = install_time * 13 / 10 + 50ms;
  run_trials("install and update", plans({"install", "update"}, 60, span), span, [&](const Plan& plan) {
    const bool update = plan.variant == 1;
    return mod_trial(machine(plan.name, update ? old_game : fresh_game), new_release.manifest, apply,
                     {.old_copy = update, .no_copy = !update}, plan.delay);
  });
}

TEST_P(CrashTrials, AKilledFolderSwapLeavesTheOldOrTheNewCopyLive) {
  const fs::path old_game = installed_old().first;
  // From the swap's start to the next step, and as long again; most kills
  // fall into its first milliseconds, where the renames are.
  const auto span = 2 * std::max(time_of(old_game, new_release.manifest, apply, swap_of("voice")),
                                 time_of(old_game, new_release.manifest, apply, swap_of("video")));
  run_trials("folder swap", plans({"swap-voice", "swap-video"}, 20, span, true), span, [&](const Plan& plan) {
    const std::string component = plan.variant == 0 ? "voice" : "video";
    return mod_trial(machine(plan.name, old_game), new_release.manifest, apply, {.old_copy = true}, plan.delay,
                     after_event(swap_of(component)));
  });
}

// Killed while it leaves the beta, the launcher starts with a whole copy or
// none; asked again, the switch brings a backup still waiting live.
TEST_P(CrashTrials, AKilledMoveToTheReleaseChannelLeavesAWholeCopyOrNone) {
  const fs::path beta_game = installed_old().first;
  // Every other machine keeps a backup of a former release copy, which
  // leaving the beta brings back.
  const fs::path backed_up = root() / "backed-up";
  fs::copy(beta_game, backed_up, fs::copy_options::recursive);
  const fs::path backup = backed_up / kBackup;
  fs::create_directories(backup.parent_path());
  fs::rename(backed_up / "mods/modZornivel", backup);
  fs::copy(beta_game / "mods/modZornivel", backed_up / "mods/modZornivel", fs::copy_options::recursive);
  Stamp released = *read_stamp(backup);
  released.channel.reset();
  ASSERT_FALSE(write_stamp(backup, released));

  // One trial on a machine of its own, killed `delay` after the work began or
  // after the moment made for that machine.
  auto leaving = [&](const Plan& plan, bool with_backup, const std::function<Moment(const fs::path&)>& moment = {}) {
    const fs::path home = machine(plan.name, with_backup ? backed_up : beta_game);
    const Work work = with_backup ? leave_beta_restoring(home / "game") : Work(leave_beta);
    return mod_trial(home, old_release.manifest, work, {.old_copy = true, .no_copy = true, .beta_video_stays = true},
                     plan.delay, moment ? moment(home) : Moment());
  };
  const auto span = time_of(beta_game, old_release.manifest, leave_beta) * 12 / 10 + 20ms;
  run_trials("channel switch", plans({"leave-beta", "leave-beta-to-backup"}, 20, span), span,
             [&](const Plan& plan) { return leaving(plan, plan.variant == 1); });
  // The beta copy goes in a few milliseconds: these kills are timed from
  // the first of its files to go.
  auto from_removal = [](const fs::path& home) { return first_change_in(home / "game/mods/modZornivel"); };
  run_trials("channel switch, from the beta copy's removal", plans({"removal", "removal-to-backup"}, 20, 2ms, true),
             2ms, [&](const Plan& plan) { return leaving(plan, plan.variant == 1, from_removal); });
  // From the removal to the backup's restore no copy is live: kills spread
  // evenly from the removal's start to as long again past the restore (at
  // least 5 ms: under load the two moments are seen late and unevenly).
  const auto gap = std::max<Clock::duration>(2 * removal_to_restore(backed_up), 5ms);
  run_trials("leaving the beta, from the removal past the backup's restore", plans({"restore"}, 24, gap), gap,
             [&](const Plan& plan) { return leaving(plan, true, from_removal); });
}

TEST_P(CrashTrials, AKilledSettingsSaveLeavesOneOfTheSavedRecords) {
  const fs::path game = installed_old().first;
  auto record = [](const fs::path& home, const std::string& key, bool hints, bool pad) {
    json::Document settings = {{"game_dir", (home / "game").string()}, {"key_like", key},
                               {"key_dislike", "IK_Minus"},            {"hints", hints},
                               {"pad", pad},                           {"voting", true},
                               {"autostart", false},                   {"tray", true},
                               {"stats", false},                       {"auto_update", false}};
    return json::compact(json::Document{{"settings", settings}});
  };
  auto saved = [&](const fs::path& home, int save) { return record(home, key_of(save), hints_of(save), pad_of(save)); };
  // Saves one record after another until the launcher is gone.
  auto saving = [&](const fs::path& home) {
    return [&saved, home](LauncherChild& launcher) {
      for (int save = 0; launcher.invoke("save_settings", saved(home, save)).first; ++save) {
      }
      return std::string();
    };
  };
  constexpr int kSaves = 30;
  const auto span = time_of(game, old_release.manifest, [&](LauncherChild& launcher) {
    for (int save = 0; save < kSaves; ++save) {
      if (auto [done, error] = launcher.invoke("save_settings", saved(root() / "timed", save)); !done) return error;
    }
    return std::string();
  });
  run_trials("settings save", plans({"settings"}, 20, span), span, [&](const Plan& plan) -> std::string {
    const fs::path home = machine(plan.name, game);
    if (std::string wrong = kill_during(home, old_release.manifest, saving(home), plan.delay); !wrong.empty()) {
      return wrong;
    }
    const fs::path config = home / ".config/zornivel/config.json";
    const std::string text = slurp(config);
    std::optional<PersistedSettings> found = parsed_settings(text);
    if (!found) return "config.json cannot be read: " + text;
    if (fs::exists(config.string() + ".bad")) return "the start-up found config.json broken";
    if (found->game_dir != (home / "game").string() || !found->game_confirmed) return "the game folder is lost";
    const std::string key = found->key_like;
    int save = 0;
    while (save < 20 && key_of(save) != key) ++save;
    if (save == 20 && key != default_settings().key_like) return "a key no save had: " + text;
    if (save < 20 && (found->hints != hints_of(save) || found->pad != pad_of(save))) return "a mixed record: " + text;
    note(save == 20 ? "no save had ended" : "one of the saves");
    if (fs::exists(home / ".config/zornivel/config.zornivel-tmp")) note("with the temporary file beside it");
    for (const char* file : {"user.settings", "input.settings"}) {
      if (fs::file_size(home / "Documents/The Witcher 3" / file) == 0) return std::string(file) + " is empty";
    }

    LauncherChild again(home, old_release.manifest);
    if (!again.start()) return "the launcher did not start again";
    auto [read, state] = again.invoke("get_state");
    if (!read || json::Document::parse(state)["settings"]["key_like"] != key) return "get_state: " + state;
    // A record none of the killed saves had, so the game's files follow it.
    auto [done, answer] = again.invoke("save_settings", record(home, "IK_Z", true, true));
    if (!done) return "the save after the restart: " + answer;
    std::optional<PersistedSettings> last = parsed_settings(slurp(config));
    if (!last || last->key_like != "IK_Z") return "the last save is not in config.json";
    if (slurp(home / "Documents/The Witcher 3/input.settings").find("IK_Z=") == std::string::npos) {
      return "the game's key bindings do not follow the last save: " + answer;
    }
    fs::remove_all(home);
    return {};
  });
}

// config.json or queue.json damaged while the launcher was not running: the
// next start falls back to the defaults or the empty queue and keeps the
// damaged file beside; the other file and the installed copies are whole.
TEST_P(CrashTrials, ADamagedFileBetweenRunsFallsBackAndNothingElseIsLost) {
  const fs::path game = installed_old().first;
  auto cut = [](const std::string& text) { return text.substr(0, text.size() / 2); };
  const struct Case {
    const char* name;
    const char* file;
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      {"config-cut", "config.json", cut},
      {"config-not-utf8", "config.json", [](const std::string& text) { return "\xff\xfe" + text; }},
      {"config-two-records", "config.json", [](const std::string& text) { return text + "{}"; }},
      {"queue-cut", "queue.json", cut},
      {"queue-zeros", "queue.json", [](const std::string& text) { return std::string(text.size(), '\0'); }},
  };
  Queue queued;
  for (int i = 0; i < 3; ++i) queued.votes.push_back({"0x" + std::to_string(i + 1), "up", "1.0", "2026-12-16T10:00:00Z"});
  const std::string edited = R"({"settings":{"game_dir":null,"key_like":"IK_F3","key_dislike":"IK_Minus","hints":false,)"
                             R"("pad":true,"voting":true,"autostart":false,"tray":true,"stats":false,"auto_update":false}})";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!in_shard(i)) continue;
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path home = machine(c.name, game);
    const fs::path data = home / ".config/zornivel";
    write(fs::relative(data / "queue.json", root()), queue_to_text(queued));
    std::string settings = edited;
    settings.replace(settings.find("null"), 4, json::Document((home / "game").string()).dump());
    {
      LauncherChild first(home, old_release.manifest);
      ASSERT_TRUE(first.start());
      auto [saved, answer] = first.invoke("save_settings", settings);
      ASSERT_TRUE(saved) << answer;
      ASSERT_TRUE(first.quit());
    }
    const fs::path damaged = data / c.file;
    const std::string bytes = c.damage(slurp(damaged));
    write(fs::relative(damaged, root()), bytes);

    LauncherChild next(home, old_release.manifest);
    ASSERT_TRUE(next.start());
    const json::Document state = json::Document::parse(next.invoke("get_state").second);
    const json::Document relay = json::Document::parse(next.invoke("get_relay").second);
    EXPECT_EQ(slurp(damaged.string() + ".bad"), bytes) << "kept for the player";
    if (c.file == std::string("config.json")) {
      EXPECT_EQ(state["settings"]["key_like"], default_settings().key_like) << state;
      EXPECT_EQ(state["settings"]["game_dir"], nullptr);
      EXPECT_EQ(relay["queue"], 3) << relay;
      // The player picks the folder again and finds the copies installed.
      ASSERT_TRUE(next.invoke("set_game_dir", json::compact(json::Document{{"path", (home / "game").string()}})).first);
    } else {
      EXPECT_EQ(relay["queue"], 0) << relay;
      EXPECT_EQ(state["settings"]["key_like"], "IK_F3") << state;
      EXPECT_EQ(state["settings"]["hints"], false);
    }
    auto [listed, components] = next.invoke("components");
    ASSERT_TRUE(listed) << components;
    EXPECT_EQ(judge_mod(home, components, {.old_copy = true}), "");
    EXPECT_TRUE(next.quit());
    EXPECT_TRUE(parsed_settings(slurp(data / "config.json")));
    EXPECT_NO_THROW(read_queue(slurp(data / "queue.json")));
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashTrials, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& shard) {
                           return std::to_string(shard.param + 1) + "of" + std::to_string(kShards);
                         });

}  // namespace
}  // namespace zv::testing
