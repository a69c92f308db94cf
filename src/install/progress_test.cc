/*
 * Checks which progress reports get through and with what numbers. The tracker tests collect
 * reports in a `Recorder`, and the page tests read the events a headless host has kept. Two
 * separate throttles are at work, 250 ms in `report_progress` and 100 ms in the page sink, and
 * each is tested without the other in its way. Where timing matters a `ManualClock` stands still
 * between calls of `advance`, so the edges can be hit to the millisecond.
 */
#include "install/progress.h"

#include <gtest/gtest.h>

#include "host/headless_host.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "support/manual_clock.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// The sink captures `this`, so a recorder has to stay in place and outlive the tracker that holds
// the sink. The tests declare it before the tracker, which is then destroyed first.
struct Recorder {
  std::vector<InstallProgress> seen;
  ProgressSink sink() {
    return [this](const InstallProgress& p) { seen.push_back(p); };
  }
};

TEST(InstallProgressTest, FreshRecordSerialisesInDeclaredKeyOrder) {
  InstallProgress fresh = new_install_progress("voice", "Озвучка гри", "", 0, 10, phase::kCheck);
  EXPECT_EQ(json::compact(install_progress_to_json(fresh)),
            R"({"component":"voice","component_name":"Озвучка гри","file":"","done_bytes":0,"total_bytes":10,)"
            R"("speed_bps":0,"eta_s":0,"phase":"check"})");
  EXPECT_EQ(new_install_progress(std::nullopt, "x", "f", 1, 2, phase::kDone).component, "");
}

TEST(InstallProgressTest, ThrottleHoldsBackUnforcedReportsButNeverPhaseChanges) {
  ManualClock clock;
  Recorder recorder;
  ProgressTracker tracker(new_install_progress("voice", "v", "", 0, 0, phase::kCheck), recorder.sink(), clock);

  report_progress(tracker, false);  // right after creation: emitted
  clock.advance(100ms);
  report_progress(tracker, false);  // held back
  EXPECT_EQ(recorder.seen.size(), 1u);

  set_progress_phase(tracker, "a.bin", phase::kDownload);  // 100 ms after an emission: still sent
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen.back().file, "a.bin");
  EXPECT_EQ(recorder.seen.back().phase, "download");

  // The phase change restarted the spacing. This report comes 349 ms after the first one but only
  // 249 ms after the last emission, so it is held; 1 ms more makes the full 250.
  clock.advance(249ms);
  report_progress(tracker, false);
  EXPECT_EQ(recorder.seen.size(), 2u);
  clock.advance(1ms);
  report_progress(tracker, false);
  EXPECT_EQ(recorder.seen.size(), 3u);
}

TEST(InstallProgressTest, SpeedIsTheRunAverageWithAHalfSecondFloorAndEtaDropsTheRemainder) {
  // `transferred` gives the speed while `done` and `total` give the time left, so a row can set
  // them against each other. With 900 done of 100 an unsigned subtraction would wrap to a huge
  // remainder, hence the expected 0.
  struct Case {
    std::chrono::milliseconds elapsed;
    std::uint64_t transferred, done, total;
    std::uint64_t speed, eta;
  } cases[] = {
      {200ms, 1'000'000, 0, 0, 2'000'000, 0},          // the 0.5 s floor
      {4000ms, 1'000'000, 0, 0, 250'000, 0},           // average since the start
      {3000ms, 0, 10, 1'000'000, 0, 0},                // nothing downloaded: no speed, no time left
      {500ms, 1'000'000, 900, 100, 2'000'000, 0},      // done past total
      {500ms, 1'000'000, 1'000'000, 6'000'000, 2'000'000, 2},  // 5 MB at 2 MB/s, remainder dropped
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Recorder recorder;
    ProgressTracker tracker(new_install_progress("voice", "v", "", c.done, c.total, phase::kDownload),
                            recorder.sink(), clock);
    tracker.transferred_bytes = c.transferred;
    clock.advance(c.elapsed);
    report_progress(tracker, true);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].speed_bps, c.speed) << c.elapsed.count();
    EXPECT_EQ(recorder.seen[0].eta_s, c.eta) << c.elapsed.count();
  }
}

TEST(InstallProgressTest, ThePageSinkSendsTheRecordAsAnInstallProgressEvent) {
  testing::HeadlessHost host;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 1}};
  CommandRegistry commands;
  App app{host, runtime, commands};
  // Runs on the real clock, which does no harm here: the single report is the sink's first and is
  // not held back. Only file and phase change; the counters 3 and 9 stay as constructed.
  ProgressTracker tracker(new_install_progress("video", "Відео", "", 3, 9, phase::kCheck), page_progress_sink(app));
  set_progress_phase(tracker, "a/b.bundle", phase::kPatch);
  auto events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "install-progress");
  EXPECT_EQ(events[0].payload,
            R"({"component":"video","component_name":"Відео","file":"a/b.bundle","done_bytes":3,"total_bytes":9,)"
            R"("speed_bps":0,"eta_s":0,"phase":"patch"})");
}

TEST(InstallProgressTest, ThePageGetsTheLatestReportNotEveryOne) {
  testing::HeadlessHost host;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 1}};
  CommandRegistry commands;
  App app{host, runtime, commands};
  ManualClock clock;
  auto files = [&] {  // the file of each report the page got
    std::vector<std::string> seen;
    for (const auto& event : host.events()) {
      // 8 is the length of the searched text `"file":"`, so `from` is the first character of the
      // value. Reading up to the next quote works because the file names used here contain none.
      const std::size_t from = event.payload.find(R"("file":")") + 8;
      seen.push_back(event.payload.substr(from, event.payload.find('"', from) - from));
    }
    return seen;
  };
  {
    ProgressSink sink = page_progress_sink(app, clock);
    // Ten thousand small files verified in one instant: the first report goes, the rest wait as the latest.
    for (int i = 0; i < 10'000; ++i)
      sink(new_install_progress("voice", "v", std::to_string(i), i, 10'000, phase::kVerify));
    EXPECT_EQ(files(), std::vector<std::string>{"0"});
    clock.advance(99ms);
    // Takes the place of report 9999 as the one held back, 99 ms after "0" was sent.
    sink(new_install_progress("voice", "v", "a", 0, 1, phase::kVerify));
    EXPECT_EQ(files().size(), 1u);
    clock.advance(1ms);  // a spacing after the last sent: goes
    // Sent in place of the held "a", which therefore appears in neither of the lists below.
    sink(new_install_progress("voice", "v", "b", 0, 1, phase::kVerify));
    // The end of a stage is never held.
    sink(new_install_progress("voice", "v", "end", 1, 1, phase::kVerified));
    // Arrives in the same instant as "end" and its phase ends no stage, so it is held until the
    // block closes and the sink, its last copy, is destroyed.
    sink(new_install_progress("voice", "v", "late", 1, 1, phase::kCheck));
    EXPECT_EQ(files(), (std::vector<std::string>{"0", "b", "end"}));
  }
  // The latest held back goes when the run lets go of the sink.
  EXPECT_EQ(files(), (std::vector<std::string>{"0", "b", "end", "late"}));
}

TEST(InstallProgressTest, RemovingDoneBytesStopsAtZero) {
  // Taking 7 from 5 would wrap around in an unsigned counter; the amount is capped at 5 instead.
  // The tracker has no sink, since nothing is reported here.
  ProgressTracker tracker(new_install_progress("voice", "v", "", 5, 10, phase::kDownload));
  tracker.remove_done(7);
  EXPECT_EQ(tracker.progress.done_bytes, 0u);
}

}  // namespace
}  // namespace zv
