// Progress of a staging run or a verification, sent to the page as the event
// `install-progress`: the record, the running tracker with its throttle, and
// the computation of speed and time left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"
#include "shell/clock.h"

namespace zv {

class App;

// The values of `InstallProgress::phase`.
namespace phase {
inline constexpr std::string_view kCheck = "check";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kPatch = "patch";
inline constexpr std::string_view kVerify = "verify";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kSwap = "swap";
inline constexpr std::string_view kConfigure = "configure";
inline constexpr std::string_view kDone = "done";
}  // namespace phase

struct InstallProgress {
  std::string component;  // empty when the caller has no id
  std::string component_name;
  std::string file;  // manifest path of the file being processed, or empty
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
  std::uint64_t eta_s = 0;
  std::string phase;
  bool operator==(const InstallProgress&) const = default;
};

InstallProgress new_install_progress(const std::optional<std::string>& component, std::string component_name,
                                     std::string file, std::uint64_t done_bytes, std::uint64_t total_bytes,
                                     std::string_view phase);

// The event payload, keys in the record's order.
json::Document install_progress_to_json(const InstallProgress& progress);

// Where a tracker's reports go: the page's event channel, or nowhere for the
// background update. A failing sink never stops the work.
using ProgressSink = std::function<void(const InstallProgress&)>;

// Sends the record to the page as the event `install-progress`. Every caller
// drops the shell's error: a failed emission never stops the work.
Status emit_install_progress(const App& app, const InstallProgress& progress);
// The sink of a run the player watches, coalesced: at most one report every
// 100 ms reaches the page besides those that end a stage (verified, swap,
// configure, done); one held back is replaced by newer ones and goes when
// the next goes or when the last copy of the sink is gone.
ProgressSink page_progress_sink(const App& app, InstallClock& clock = steady_install_clock());

// The running progress of one staging run, owned by that run alone.
struct ProgressTracker {
  // Starts the clock now; the first report is never held back.
  explicit ProgressTracker(InstallProgress progress, ProgressSink emit = {},
                           InstallClock& clock = steady_install_clock());

  InstallProgress progress;
  InstallClock::time_point started_at;
  InstallClock::time_point last_emit_at;
  // Bytes received from download servers; only the downloader adds to it.
  std::uint64_t transferred_bytes = 0;
  ProgressSink emit;
  InstallClock* clock;

  void add_done(std::uint64_t bytes) { progress.done_bytes += bytes; }
  // Takes bytes back off the bar, never below 0.
  void remove_done(std::uint64_t bytes) { progress.done_bytes -= std::min(bytes, progress.done_bytes); }
};

// Recomputes speed and time left and emits, at most once every 250 ms unless
// forced.
void report_progress(ProgressTracker& tracker, bool force);
// A new file and phase, always emitted; the counters stay.
void set_progress_phase(ProgressTracker& tracker, std::string_view file, std::string_view phase);

}  // namespace zv
