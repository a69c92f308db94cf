/*
 * Carries out the pending action of each offered component and reports the resulting states and
 * warnings. apply_components takes the installing hold, plans one step per component that has an
 * action, and tests the release, the running game and the disk space before the first file is
 * moved. ApplyRun then performs the steps in order, each ending in a fresh install or a move
 * between the live, switched-off and backup places. Work that concerns the voice component is
 * mostly noted in flags during the steps and done once in finish, which must come after the last
 * step.
 */
#include "install/apply.h"

#include <charconv>
#include <set>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/sha256.h"
#include "game/component_states.h"
#include "game/game_config.h"
#include "game/processes.h"
#include "install/download.h"
#include "install/links.h"
#include "install/progress.h"
#include "install/swap.h"
#include "install/verify.h"
#include "platform/files.h"
#include "release/backup_copies.h"
#include "release/catalogue.h"
#include "release/manifest_load.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/http_client.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// With a point, whatever the process locale (the desktop's, under GTK).
std::string gigabytes(std::uint64_t bytes) {
  // to_chars writes no terminating zero, so the returned pointer marks the end of the text. One
  // decimal is kept: 1,234,567,890 bytes give "1.2".
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1'000'000'000.0,
                                     std::chars_format::fixed, 1);
  return std::string(text, written.ptr);
}

// The copy whose files the space estimate may count as already there. For enable_update that is
// the switched-off folder, because the estimate runs before enable moves it to the live place. The
// empty path for to_beta means no reuse, so the beta copy is counted in full, less what staging
// holds.
fs::path reuse_folder(const fs::path& game, const ApplyStep& step) {
  switch (step.action) {
    case ComponentAction::enable_update: return off_folder(game, step.component.dir);
    case ComponentAction::to_beta: return {};
    default: return mod_folder(game, step.component.dir);
  }
}

// Whether the plan already found the copy staging reuses intact.
bool reuse_intact(const ApplyStep& step) {
  // live_intact speaks of the live folder alone, so it says nothing for the two actions whose
  // reuse_folder is another place or none.
  return step.live_intact && step.action != ComponentAction::enable_update && step.action != ComponentAction::to_beta;
}

// Each goes whole, so a kill never leaves a torn backup for a later move off
// the beta to bring back.
void remove_backups(const fs::path& game, std::string_view dir) {
  // A backup that can't be deleted doesn't fail the step, since the new copy is already in place
  // by then.
  for (const fs::path& backup : backup_copies(game, dir)) (void)delete_copy(game, dir, backup);
  std::error_code ignored;
  fs::remove(game / "mods_backup", ignored);  // only when empty
}

// One run of applying, from its plan to its answer.
class ApplyRun {
 public:
  ApplyRun(const App& app, AppState& state, fs::path game, std::optional<std::string> channel)
      : state_(state), game_(std::move(game)), channel_(std::move(channel)), sink_(page_progress_sink(app)) {}

  Status carry_out(const ApplyStep& step) {
    const bool voice = step.component.id == "voice";
    Status done = act(step);
    if (!done) return done;
    // Set only once the step has succeeded. Disabling is left out because it leaves no live voice
    // copy to configure the game for.
    if (voice && step.action != ComponentAction::disable) configure_ = true;
    return {};
  }

  Status finish(ApplyResult& result) {
    if (configure_) {
      send(phase::kConfigure);
      GameConfigOutcome configured = apply_game_config(state_);
      if (!configured) return fail(configured.error());
      result.warnings = std::move(*configured);
    }
    // A from_beta step of the voice can set both flags, and then the restore follows the
    // configuration.
    if (restore_speech_) restore_speech_language(state_);
    send(phase::kDone);
    return {};
  }

  void send(std::string_view phase) { sink_(new_install_progress(std::nullopt, "", "", 0, 0, phase)); }

  // The components whose live copy this run built and proved file by file.
  const std::set<std::string>& proved() const { return proved_; }

 private:
  Status act(const ApplyStep& step) {
    const Component& c = step.component;
    switch (step.action) {
      case ComponentAction::install:
      case ComponentAction::update:
      case ComponentAction::replace:
      case ComponentAction::restore: return install(c);
      case ComponentAction::enable:
      case ComponentAction::enable_update: return enable(c, step.action == ComponentAction::enable);
      case ComponentAction::disable: return disable(c);
      case ComponentAction::to_beta: return to_beta(c);
      case ComponentAction::from_beta: return from_beta(c);
    }
    return {};
  }

  Status install(const Component& c) {
    bool proved = false;
    Status installed = install_component(*state_.http, game_, c, sink_, channel_, steady_install_clock(), &proved);
    // Both conditions matter: the set tells component_states which copies needn't be looked at
    // again, so a copy that was installed but not proved must stay out. Enable and to_beta add to
    // it too when they go through here.
    if (installed && proved) proved_.insert(c.id);
    return installed;
  }

  // Puts the switched-off copy back, then decides whether it will do. With check_first a copy that
  // verifies with nothing bad or missing ends the step; otherwise, and for enable_update at once,
  // install brings it to the offered version.
  Status enable(const Component& c, bool check_first) {
    const fs::path live = mod_folder(game_, c.dir), off = off_folder(game_, c.dir);
    // With a live copy already present the switched-off one is left where it is, and the rest of
    // the step works on the live one.
    if (entry_exists(off) && !entry_exists(live)) {
      std::error_code ec;
      fs::create_directories(live.parent_path(), ec);
      if (ec) return fail(os_error_text(ec));
      if ((ec = platform::rename_no_replace(off, live))) {
        return fail("Не вдалося увімкнути " + c.dir + ": " + os_error_text(ec));
      }
      fs::remove(off.parent_path(), ec);  // only when empty
    }
    if (auto links = sync_links(game_, c.dir); !links) return fail(links.error());
    if (check_first) {
      Result<CopyCheck> check = verify_copy(game_, c.dir, c.name, sink_);
      if (check && check->bad.empty() && check->missing.empty()) return {};
    }
    // With no version or no file list there is nothing to install from, so the step ends with the
    // copy as it stands.
    if (c.version.empty() || c.files.empty()) return {};
    return install(c);
  }

  Status disable(const Component& c) {
    remove_stamp_links(game_, c.dir);
    const fs::path live = mod_folder(game_, c.dir), off = off_folder(game_, c.dir);
    // With no live copy the switched-off one isn't touched, as it may be the only one left. When
    // there is a live copy, the old switched-off one must go first, because the rename refuses to
    // replace an existing target.
    if (entry_exists(live)) {
      std::error_code ec;
      if (entry_exists(off)) {
        ec = platform::remove_tree(off);
        if (ec) return fail("Не вдалося прибрати стару вимкнену копію: " + os_error_text(ec));
      }
      fs::create_directories(off.parent_path(), ec);
      if (ec) return fail(os_error_text(ec));
      if ((ec = platform::rename_no_replace(live, off))) {
        return fail("Не вдалося вимкнути " + c.dir + " (можливо, гра запущена): " + os_error_text(ec));
      }
    }
    if (c.id == "voice") restore_speech_ = true;
    return {};
  }

  // The beta copy is complete before the stable one goes: the swap retires
  // it only once the staging has succeeded, so a lost connection or a crash
  // leaves the stable copy live, and with it the game's configuration as it
  // was. Only a failure that lost the live copy too puts the speech language
  // back.
  Status to_beta(const Component& c) {
    if (Status installed = install(c); !installed) {
      // Done at once, not through restore_speech_: a failed step ends the run before finish would
      // read the flag.
      if (c.id == "voice" && !entry_exists(mod_folder(game_, c.dir))) restore_speech_language(state_);
      return installed;
    }
    remove_backups(game_, c.dir);
    return {};
  }

  Status from_beta(const Component& c) {
    remove_stamp_links(game_, c.dir);
    if (Status removed = remove_beta_copy(game_, c.dir); !removed) return removed;
    // Only an error stops the step. The bool inside a successful result isn't looked at, so both
    // of its values go on to the links.
    if (Result<bool> restored = restore_backup_copy(game_, c.dir); !restored) return fail(restored.error());
    if (auto links = sync_links(game_, c.dir); !links) return fail(links.error());
    if (c.id == "voice" && !has_ua_speech_link(game_)) restore_speech_ = true;
    return {};
  }

  AppState& state_;
  const fs::path game_;
  const std::optional<std::string> channel_;
  const ProgressSink sink_;
  // Both flags are raised by steps and read once in finish, so several steps can't repeat the
  // work.
  bool configure_ = false;
  bool restore_speech_ = false;
  std::set<std::string> proved_;
};

// The manifest and launcher-version test, before the first step that fetches.
Status check_release(AppState& state, const std::vector<ApplyStep>& plan, const Result<HeldManifest>& loaded) {
  // A manifest that failed to load matters only when something must be fetched, so a plan that
  // just disables a component still runs without one.
  auto fetching = std::find_if(plan.begin(), plan.end(), [](const ApplyStep& s) { return is_fetching(s.action); });
  if (fetching == plan.end()) return {};
  if (!loaded) return fail(loaded.error());
  auto held = state.manifest.lock();
  if (*held && launcher_too_old(**held)) return fail("Ця версія мода потребує новішого лаунчера. Онови лаунчер");
  return {};
}

Status check_room(const fs::path& game, const std::vector<ApplyStep>& plan) {
  std::uint64_t need = 0;
  for (const ApplyStep& step : plan) {
    if (is_fetching(step.action)) {
      need += bytes_to_fetch(game, step.component, reuse_folder(game, step), reuse_intact(step));
    }
  }
  if (need == 0) return {};
  std::error_code ec;
  // The folder has to exist before the space of the volume holding it can be asked.
  fs::create_directories(game / "mods", ec);
  if (ec) return fail("Не вдалося створити теку mods: " + os_error_text(ec));
  VolumeSpace space;
  // When the space can't be read the run goes on without the test.
  if (free_space(game / "mods", space)) return {};
  return check_free_space(need, space.free_bytes);
}

}  // namespace

json::Document apply_result_to_json(const ApplyResult& result) {
  json::Document doc = json::Document::object();
  serialize_components_field(doc, result.components);
  serialize_string_list_field(doc, "warnings", result.warnings);
  return doc;
}

std::optional<ApplyStep> plan_step(const fs::path& game, const PersistedSettings& settings,
                                   const std::optional<std::string>& manifest_channel, const Component& component) {
  ComponentState state = detect_component_state(game, component, settings, manifest_channel);
  if (!state.action) return std::nullopt;
  // The step keeps a reference to the component, so the list passed in must outlive it.
  return ApplyStep{component, *state.action, state.state == InstallState::ours && !state.tampered};
}

bool is_fetching(ComponentAction action) {
  switch (action) {
    case ComponentAction::install:
    case ComponentAction::update:
    case ComponentAction::replace:
    case ComponentAction::enable_update:
    case ComponentAction::restore:
    case ComponentAction::to_beta: return true;
    // Enable, disable and from_beta land here: they start from copies already on disk, so a plan
    // of these alone passes check_release and check_room untested.
    default: return false;
  }
}

std::uint64_t bytes_to_fetch(const fs::path& game, const Component& component, const fs::path& reuse,
                             bool reuse_intact) {
  const fs::path staging = staging_folder(game, component.dir);
  const std::shared_ptr<const Stamp> old_stamp = reuse.empty() ? nullptr : copy_stamp(reuse);
  platform::TreeBeneath live(reuse);
  // An estimate for the free-space test, from metadata alone: a file the
  // stamp records unchanged counts nothing while it is a regular file of its
  // size (staging proves it by its digest before reusing it); in a copy just
  // found intact, while the stamp records that size.
  const auto in_place = [&](const FileEntry& entry) {
    auto recorded = old_stamp->files.find(entry.path);
    if (recorded == old_stamp->files.end() || !same_digest(recorded->second, entry.sha256)) return false;
    if (reuse_intact) {
      auto size = old_stamp->sizes.find(entry.path);
      // The intact copy is judged by its stamp, without touching the disk; only a file with no
      // recorded size falls through to the look at the file itself.
      if (size != old_stamp->sizes.end()) return size->second == entry.size;
    }
    std::uint64_t size = 0;
    return live.file_size(join_relative(reuse, entry.path), size) == std::error_code{} && size == entry.size;
  };
  std::uint64_t total = 0;
  for (const FileEntry& entry : component.files) {
    if (old_stamp && in_place(entry)) continue;
    platform::FileInfo info;
    const std::uint64_t present =
        platform::file_info(join_relative(staging, entry.path), info) ? 0 : info.size;
    // A partly staged file counts for its remainder: 1000 bytes with 400 staged add 600. The
    // comparison also keeps the unsigned subtraction from wrapping when the staged file is larger
    // than the entry.
    if (present < entry.size) total += entry.size - present;
  }
  return total;
}

Status check_free_space(std::uint64_t need, std::uint64_t free) {
  // The tenth is integer division: a need of 5,000,000,000 asks for 5,500,000,000, while a need
  // under 10 bytes adds nothing.
  const std::uint64_t wanted = need + need / 10;
  if (free >= wanted) return {};
  return fail("Замало місця на диску: треба " + gigabytes(wanted) + " ГБ, вільно " + gigabytes(free) + " ГБ");
}

Result<ApplyResult> apply_components(const App& app, AppState& state) {
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return fail("Встановлення вже йде");
  const PersistedSettings settings = settings_snapshot(state);
  Result<fs::path> game = check_game_dir(settings);
  if (!game) return fail(game.error());
  // A failed load isn't an error yet; check_release decides whether the plan needs it.
  const Result<HeldManifest> loaded = load_manifest(state);
  const std::optional<std::string> channel = cached_manifest_channel(state);
  // Must live as long as the plan, whose steps refer to its components.
  const ComponentList offered = component_list(state);
  std::vector<ApplyStep> plan;
  for (const Component& component : offered) {
    if (auto step = plan_step(*game, settings, channel, component)) plan.push_back(std::move(*step));
  }
  if (Status release = check_release(state, plan, loaded); !release) return fail(release.error());
  if (!plan.empty()) {
    // Asked only when there is something to change, so an empty plan is answered even while the
    // game runs.
    if (is_game_running()) return fail("Закрий гру, а тоді застосуй зміни");
    if (Status room = check_room(*game, plan); !room) return fail(room.error());
  }
  ApplyRun run(app, state, *game, channel);
  for (const ApplyStep& step : plan) {
    // The first failure ends the run, and the steps before it stay done.
    if (Status done = run.carry_out(step); !done) return fail(done.error());
  }
  ApplyResult result;
  if (Status finished = run.finish(result); !finished) return fail(finished.error());
  // A copy proved a moment ago is not looked at again for the answer.
  result.components = component_states(state, run.proved());
  return result;
}

}  // namespace zv
