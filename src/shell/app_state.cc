/*
 * Passes the installing flag between operations without losing deferred work, and edits the
 * settings record through change_settings. Whoever finds the flag taken leaves its work under
 * `installing_turn`, and the holder's destructor runs that work before clearing the flag. The
 * functions that change settings differ only in the fields they write.
 */
#include "shell/app_state.h"

#include <algorithm>

namespace zv {

std::optional<InstallingHold> InstallingHold::take(AppState& state) {
  if (state.installing.exchange(true)) return std::nullopt;
  return InstallingHold(state);
}

InstallingHold::~InstallingHold() {
  if (!state_) return;
  std::unique_lock turn(state_->installing_turn);
  // The lock is dropped while the work runs, so the work may itself leave more, which the next
  // turn of the loop picks up.
  while (std::function<void()> work = std::exchange(state_->left_to_holder, nullptr)) {
    turn.unlock();
    work();
    turn.lock();
  }
  state_->installing.exchange(false);
}

std::optional<InstallingHold> take_or_leave_to_holder(AppState& state, std::function<void()> later) {
  // The holder's last look for work and its clearing of the flag share this lock, so work left
  // here is seen before the flag goes.
  std::lock_guard turn(state.installing_turn);
  if (std::optional<InstallingHold> hold = InstallingHold::take(state)) return hold;
  state.left_to_holder = std::move(later);
  return std::nullopt;
}

PersistedSettings settings_snapshot(AppState& state) { return state.settings.copy(); }

PersistedSettings add_ack(AppState& state, const std::string& id, const std::string& kind) {
  return change_settings(state, [&](PersistedSettings& s) {
    std::vector<std::string>& kinds = s.acks[id];
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  });
}

PersistedSettings confirm_game_dir(AppState& state, const std::string& folder, const std::string& store) {
  return change_settings(state, [&](PersistedSettings& s) {
    s.game_dir = folder;
    s.store = store;
    s.game_confirmed = true;
  });
}

PersistedSettings remember_found_game(AppState& state, const std::optional<std::string>& folder,
                                      const std::string& store) {
  return change_settings(state, [&](PersistedSettings& s) {
    s.game_dir = folder;
    s.store = store;
  });
}

}  // namespace zv
