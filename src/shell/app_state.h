// The one record of shared state of the running launcher. Every piece of
// mutable data has its own lock; the two values polled or taken without
// waiting are atomics. Lock order: `queue` may be held while taking `relay`,
// never the other way round; any other code takes one lock at a time.
// Network requests, process starts and the game's files are never handled
// while the `settings` lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/settings.h"
#include "shell/site_timings.h"
#include "shell/state_records.h"
#include "shell/vote_queue.h"

namespace zv {

class HttpClient;
struct Manifest;
struct OfferedComponents;

// A value behind its own plain mutual-exclusion lock.
template <class T>
class Guarded {
 public:
  // Holds the lock for as long as it lives.
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    Access(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Access lock() { return Access(mutex_, value_); }
  // Nothing when another thread holds the lock.
  std::optional<Access> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    return Access(std::move(lock), value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct AppState {
  AppState(std::shared_ptr<HttpClient> http, PersistedSettings settings, Queue queue)
      : http(std::move(http)), settings(std::move(settings)), queue(std::move(queue)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Immutable and safe to use from any thread.
  const std::shared_ptr<HttpClient> http;
  Guarded<PersistedSettings> settings;
  Guarded<Queue> queue;
  Guarded<RelayStatus> relay;
  // The generation of the current sign-in attempt; only grows.
  std::atomic<std::uint64_t> pairing_gen{0};
  // The last manifest loaded, shared read-only: readers take the pointer, not a copy.
  Guarded<std::shared_ptr<const Manifest>> manifest;
  // Manifest loads started, and the one whose result `manifest` holds (under
  // the manifest lock): an older load finishing late never replaces a newer one.
  std::atomic<std::uint64_t> manifest_loads{0};
  std::uint64_t manifest_held_load = 0;
  // The last manifest the server gave an entity tag, with its address, the
  // channel it was checked for and that tag (under the manifest lock): a load
  // of the same address for the same channel asks whether it changed, and one
  // the server calls unchanged is not fetched and read again.
  struct TaggedManifest {
    std::string url;
    bool beta = false;
    std::string etag;
    std::shared_ptr<const Manifest> manifest;
  } tagged_manifest;
  // The component list made last of the held manifest for the game folder
  // (see component_list), taken and replaced whole.
  Guarded<std::shared_ptr<const OfferedComponents>> offered;
  Guarded<BackgroundUpdate> bg;
  Guarded<std::optional<HeldLaunchFlag>> launch_flag;
  // An installation, a folder swap, a background swap or a file check holds
  // the mod's copies.
  std::atomic<bool> installing{false};
  // Work left for the holder of `installing` to run as it lets go (see
  // `take_or_leave_to_holder`), under `installing_turn`.
  std::function<void()> left_to_holder;
  std::mutex installing_turn;
  // Held by the vote upload in flight: the periodic one and the one at quit
  // never carry the same batch at once.
  std::timed_mutex vote_upload;
  SiteTimings site_timings;
};

// The `installing` flag, taken by one exchange and given back when the holder
// ends, on every way out. Before it gives the flag back, the holder runs the
// work others left for it, still holding the flag, so that no other install
// starts in between.
class InstallingHold {
 public:
  // Nothing when another operation holds the flag.
  static std::optional<InstallingHold> take(AppState& state);
  InstallingHold(InstallingHold&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  InstallingHold& operator=(InstallingHold&&) = delete;
  ~InstallingHold();

 private:
  explicit InstallingHold(AppState& state) : state_(&state) {}
  AppState* state_;
};

// For work that must not touch the mod's copies while another operation holds
// them: the flag for the caller to do the work now, or, when it is taken,
// nothing, and `later` is left to the holder (in place of what was left
// before: the latest of the same work).
std::optional<InstallingHold> take_or_leave_to_holder(AppState& state, std::function<void()> later);

// A copy of the settings, taken under their lock: the way every part reads them.
PersistedSettings settings_snapshot(AppState& state);

// Takes the settings lock, changes the record, saves it while still holding
// the lock (a failed save is dropped: the record in memory keeps the change)
// and answers a copy of the changed record.
template <class Change>
PersistedSettings change_settings(AppState& state, Change&& change) {
  auto settings = state.settings.lock();
  change(*settings);
  (void)persist_settings(*settings);
  return *settings;
}

// Lists the acknowledgement kind under the component id, once.
PersistedSettings add_ack(AppState& state, const std::string& id, const std::string& kind);
// The player's judged game folder: also marks it confirmed.
PersistedSettings confirm_game_dir(AppState& state, const std::string& folder, const std::string& store);
// A folder found by the search; leaves `game_confirmed` as it was.
PersistedSettings remember_found_game(AppState& state, const std::optional<std::string>& folder,
                                      const std::string& store);

}  // namespace zv
