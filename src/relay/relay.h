// The script-log relay: every 2 seconds the mod's new lines in the game's
// script log become votes, heard counts and READY times in the vote queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/stop_signal.h"
#include "relay/log_protocol.h"
#include "shell/app_state.h"
#include "shell/vote_queue.h"

namespace zv {

class App;

// `scriptslog.txt` in the game's Documents folder, or nothing without one.
std::optional<std::filesystem::path> script_log_path();

// Starts the relay thread, which runs relay_loop for as long as the
// application handle lives (in the launcher, until the process ends).
void spawn_relay_thread(App& app);
// A pass, then a pause of `interval`, and again, until `stop` is requested
// (only tests stop it). The first pass runs at once.
void relay_loop(const App& app, const StopSignal& stop = {},
                std::chrono::milliseconds interval = std::chrono::seconds(2));
// One pass: the queue lock is taken only to apply what a read gave and to
// take the text it saves; the status is refreshed after it when the pass
// applied something. `before_save` runs between taking the text and writing it.
void run_relay_pass(const App& app, const std::function<void()>& before_save = {});

// Longer than any line the mod or the game writes: such a line is skipped as
// it is read, never kept whole nor read again.
inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;

struct LogPassResult {
  bool applied = false;       // an event reached the queue: the status changed
  bool tail_changed = false;  // the read position moved: the queue needs saving
};

// Reads the log's complete lines after the queue's tail and applies them (with
// `voting` off they are consumed and dropped). A log that became shorter or
// whose first bytes changed is a new one and is read from its start. An
// incomplete last line waits for a later pass. Nothing changes when the log
// cannot be read. The log is read a chunk at a time without the queue lock,
// which is taken for each chunk only to apply it and move the tail;
// `before_apply` runs before each such step (a seam for tests). The caller
// saves on tail_changed.
LogPassResult read_log_into_queue(Guarded<Queue>& queue, const std::filesystem::path& log, bool voting,
                                  std::string_view now, const std::function<void()>& before_apply = {});

// Saves the queue with its lock held only to take its text, so the queue's
// other users never wait for the disk; `before_write` runs after the lock is
// given back (a seam for tests).
void save_queue_outside_lock(Guarded<Queue>& queue, const std::function<void()>& before_write = {});

// Appends the events of the mod's lines among `lines` to `events`.
void collect_relay_events(std::string_view lines, std::vector<RelayEvent>& events);
// Applies events read in one pass at the time `now`.
void apply_relay_events(Queue& queue, std::vector<RelayEvent> events, std::string_view now);

}  // namespace zv
