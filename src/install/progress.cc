#include "install/progress.h"

#include <limits>
#include <memory>
#include <mutex>

#include "shell/app.h"

namespace zv {
namespace {

constexpr std::chrono::milliseconds kThrottle{250};
// The least time between two reports the page gets: verifying small files
// makes thousands a second, far more than a page can take in as they come.
constexpr std::chrono::milliseconds kPageSpacing{100};

// What ends a stage, after which the work may be silent a while: never held.
bool closes_a_stage(std::string_view p) {
  return p == phase::kVerified || p == phase::kSwap || p == phase::kConfigure || p == phase::kDone;
}

// Reports to the page, coalesced: one goes at once when the spacing has passed
// since the last, or when it closes a stage; otherwise it waits as the latest,
// replaced by any newer, and goes with the next one sent (which supersedes it)
// or when the run lets go of its sink. So the page is never more than one
// spacing behind while the work reports, and never gets more than it can show.
class CoalescedProgress {
 public:
  CoalescedProgress(const App& app, InstallClock& clock) : app_(app), clock_(clock) {}
  ~CoalescedProgress() {
    if (held_) (void)emit_install_progress(app_, *held_);
  }

  void offer(const InstallProgress& progress) {
    std::lock_guard lock(mutex_);  // the verifier reports from several threads
    const InstallClock::time_point now = clock_.now();
    if (last_sent_ && now - *last_sent_ < kPageSpacing && !closes_a_stage(progress.phase)) {
      held_ = progress;
      return;
    }
    held_.reset();
    last_sent_ = now;
    (void)emit_install_progress(app_, progress);
  }

 private:
  const App& app_;
  InstallClock& clock_;
  std::mutex mutex_;
  std::optional<InstallClock::time_point> last_sent_;
  std::optional<InstallProgress> held_;
};

std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;  // negative or NaN
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

InstallProgress new_install_progress(const std::optional<std::string>& component, std::string component_name,
                                     std::string file, std::uint64_t done_bytes, std::uint64_t total_bytes,
                                     std::string_view phase) {
  InstallProgress progress;
  progress.component = component.value_or("");
  progress.component_name = std::move(component_name);
  progress.file = std::move(file);
  progress.done_bytes = done_bytes;
  progress.total_bytes = total_bytes;
  progress.phase = std::string(phase);
  return progress;
}

json::Document install_progress_to_json(const InstallProgress& p) {
  json::Document doc = json::Document::object();
  doc["component"] = p.component;
  doc["component_name"] = p.component_name;
  doc["file"] = p.file;
  doc["done_bytes"] = p.done_bytes;
  doc["total_bytes"] = p.total_bytes;
  doc["speed_bps"] = p.speed_bps;
  doc["eta_s"] = p.eta_s;
  doc["phase"] = p.phase;
  return doc;
}

Status emit_install_progress(const App& app, const InstallProgress& progress) {
  return emit_event(app, "install-progress", install_progress_to_json(progress));
}

ProgressSink page_progress_sink(const App& app, InstallClock& clock) {
  return [coalesced = std::make_shared<CoalescedProgress>(app, clock)](const InstallProgress& progress) {
    coalesced->offer(progress);
  };
}

ProgressTracker::ProgressTracker(InstallProgress initial, ProgressSink sink, InstallClock& source)
    : progress(std::move(initial)), emit(std::move(sink)), clock(&source) {
  started_at = clock->now();
  last_emit_at = started_at - std::chrono::seconds(1);
}

void report_progress(ProgressTracker& tracker, bool force) {
  const auto now = tracker.clock->now();
  if (!force && now - tracker.last_emit_at < kThrottle) return;
  tracker.last_emit_at = now;
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - tracker.started_at).count());
  const double span = std::max(elapsed, 0.5);
  InstallProgress& p = tracker.progress;
  p.speed_bps = saturating_u64(static_cast<double>(tracker.transferred_bytes) / span);
  const std::uint64_t left = p.done_bytes > p.total_bytes ? 0 : p.total_bytes - p.done_bytes;
  p.eta_s = p.speed_bps == 0 ? 0 : left / p.speed_bps;
  if (tracker.emit) tracker.emit(p);
}

void set_progress_phase(ProgressTracker& tracker, std::string_view file, std::string_view phase) {
  tracker.progress.file = std::string(file);
  tracker.progress.phase = std::string(phase);
  report_progress(tracker, true);
}

}  // namespace zv
