#include "install/channel.h"

#include "base/os_error.h"
#include "game/component_states.h"
#include "game/game_config.h"
#include "game/processes.h"
#include "install/links.h"
#include "release/backup_copies.h"
#include "release/catalogue.h"
#include "release/manifest_fetch.h"
#include "release/manifest_load.h"
#include "release/mod_folders.h"
#include "release/stamp.h"
#include "shell/app_state.h"
#include "platform/files.h"
#include "shell/files.h"

namespace zv {
namespace {

constexpr std::string_view kVoiceDir = "modZornivel";

void record_channel(AppState& state, const char* channel) {
  change_settings(state, [channel](PersistedSettings& settings) { settings.channel = channel; });
}

void hold_manifest(AppState& state, std::optional<Manifest> manifest) {
  auto held = state.manifest.lock();
  state.manifest_held_load = ++state.manifest_loads;  // no earlier load replaces this
  *held = manifest ? std::make_shared<const Manifest>(std::move(*manifest)) : nullptr;
}

bool brings_ua_bank(const std::optional<Stamp>& stamp) {
  if (!stamp) return false;
  return std::any_of(stamp->links.begin(), stamp->links.end(), [](const std::string& link) {
    return link.size() >= 13 && link.ends_with("uapc.w3speech");
  });
}

bool is_beta_copy(const std::optional<Stamp>& stamp) { return stamp && stamp->channel == "beta"; }

// What leaving the beta has to undo. It removes the live beta copy and then
// brings the newest backup back; a stop between the two leaves no live copy
// and the restore marker, by which the next switch knows to finish it. With
// no marker there is nothing to finish, whatever backups there are.
enum class BetaLeft { nothing, beta_copy, backup_waiting };

BetaLeft what_leaving_undoes(const std::filesystem::path& game) {
  if (is_beta_copy(read_mod_stamp(game, kVoiceDir))) return BetaLeft::beta_copy;
  const bool some_copy = entry_exists(mod_folder(game, kVoiceDir)) || entry_exists(off_folder(game, kVoiceDir));
  if (entry_exists(restore_marker(game)) && !some_copy) return BetaLeft::backup_waiting;
  return BetaLeft::nothing;
}

// Written before the beta copy goes when a backup waits to take its place.
Status mark_restore(const std::filesystem::path& game) {
  const std::filesystem::path marker = restore_marker(game);
  std::error_code ec;
  std::filesystem::create_directories(marker.parent_path(), ec);
  if (!ec) ec = platform::write_file_beneath(marker.parent_path(), marker, "");
  if (ec) return fail(os_error_text(ec));
  return {};
}

void clear_restore_marker(const std::filesystem::path& game) {
  const std::filesystem::path marker = restore_marker(game);
  (void)platform::remove_file_beneath(marker.parent_path(), marker);
  platform::remove_empty_folder(marker.parent_path());
}

// A beta copy removed by an earlier, stopped switch took its stamp along:
// the speech language the launcher remembered when it chose the Ukrainian
// one stands in for the stamp's links.
bool speech_set_for_ua_bank(AppState& state) {
  const std::optional<std::string> before = settings_snapshot(state).speech_before;
  return before && !before->empty();
}

// Removes the live beta copy of the voice component, when it is still there,
// and brings its newest backup back, under the `installing` flag.
Status undo_beta_copy(AppState& state, const std::filesystem::path& game, BetaLeft left) {
  if (is_game_running()) return fail("Закрий гру, щоб повернути попередню версію");
  std::optional<InstallingHold> hold = InstallingHold::take(state);
  if (!hold) return fail("Встановлення вже йде");
  const bool had_ua_bank = left == BetaLeft::beta_copy ? brings_ua_bank(read_mod_stamp(game, kVoiceDir))
                                                       : speech_set_for_ua_bank(state);
  if (left == BetaLeft::beta_copy) {
    remove_stamp_links(game, kVoiceDir);
    if (!backup_copies(game, kVoiceDir).empty()) {
      if (Status marked = mark_restore(game); !marked) return marked;
    }
    if (Status removed = remove_beta_copy(game, kVoiceDir); !removed) return removed;
  }
  // The player's switched-off copy is never replaced by a backup.
  if (!entry_exists(off_folder(game, kVoiceDir))) {
    if (Result<bool> restored = restore_backup_copy(game, kVoiceDir); !restored) return fail(restored.error());
  }
  clear_restore_marker(game);
  if (auto links = sync_links(game, kVoiceDir); !links) return fail(links.error());
  (void)apply_game_config(state);
  if (had_ua_bank && !has_ua_speech_link(game)) restore_speech_language(state);
  return {};
}

}  // namespace

std::filesystem::path restore_marker(const std::filesystem::path& game) {
  return game / "mods_off" / (std::string(kVoiceDir) + ".restore");
}

ChannelResult channel_result(AppState& state) {
  return {settings_snapshot(state).channel, component_states(state)};
}

json::Document channel_result_to_json(const ChannelResult& result) {
  json::Document doc = json::Document::object();
  doc["channel"] = result.channel;
  serialize_components_field(doc, result.components);
  return doc;
}

Result<ChannelResult> set_channel(AppState& state, bool beta) {
  if (beta) {
    Result<Manifest> manifest = fetch_release_manifest(*state.http, beta_manifest_url(), true);
    if (!manifest) return fail(manifest.error());
    record_channel(state, "beta");
    hold_manifest(state, std::move(*manifest));
    return channel_result(state);
  }
  Result<std::filesystem::path> game = check_game_dir(settings_snapshot(state));
  if (BetaLeft left = game ? what_leaving_undoes(*game) : BetaLeft::nothing; left != BetaLeft::nothing) {
    if (Status undone = undo_beta_copy(state, *game, left); !undone) return fail(undone.error());
  } else if (game) {
    clear_restore_marker(*game);  // a stopped switch's, with nothing left to restore
  }
  record_channel(state, "stable");
  hold_manifest(state, std::nullopt);
  (void)load_manifest(state);
  return channel_result(state);
}

}  // namespace zv
