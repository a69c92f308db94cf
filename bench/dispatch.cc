// Round trips of a small command through the dispatcher, and through the
// dispatcher and the task runtime, in calls per second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "figures.h"
#include "host/headless_host.h"
#include "shell/dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls not answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  // Notifies while still holding the mutex, so the waiting thread cannot return and destroy this
  // object before the notification is finished.
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  // Returns once fewer than limit calls are open: a limit of 64 leaves room for one more call, a
  // limit of 1 waits until none is left.
  void wait_below(int limit) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ < limit; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

double calls_per_second(zv::App& app, const char* command, int calls, int in_flight) {
  Pending pending;
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    pending.wait_below(in_flight);
    // Counted before the dispatch, because the answer may arrive before dispatch_call returns and
    // would otherwise take the count below zero.
    pending.add();
    zv::dispatch_call(app, zv::Call{command, R"({"id":"voice","on":true})",
                                    zv::Responder([&pending](bool, std::string) { pending.done(); })});
  }
  // The responders refer to the local pending, so the function must not return before the last
  // answer. The wait also puts that answer inside the measured time.
  pending.wait_below(1);
  std::chrono::duration<double> took = Clock::now() - start;
  return calls / took.count();
}

}  // namespace

int main() {
  zv::testing::HeadlessHost host;
  zv::CommandRegistry bodies;
  auto small = [](zv::CommandContext& call) -> zv::Answer { return zv::json::Document(call.args.string("id")); };
  bodies.add("set_component", small);
  // The body only reads a setting and fetches nothing, so the figure shows the cost of the round
  // trip.
  bodies.add("fetch_manifest", [](zv::CommandContext& call) -> zv::Answer {
    return zv::json::Document(zv::settings_snapshot(call.s()).channel);
  });
  zv::TaskRuntime runtime;
  // Declared after host, runtime and bodies, so it is destroyed before them.
  zv::App app(host, runtime, bodies);
  app.manage(std::make_unique<zv::AppState>(nullptr, zv::default_settings(), zv::Queue{}));

  const struct {
    const char* what;
    const char* command;
    int calls, in_flight;
  } runs[] = {
      {"main-thread command (set_component, 2 arguments)", "set_component", 200000, 1},
      {"task command (fetch_manifest), one at a time", "fetch_manifest", 20000, 1},
      {"task command (fetch_manifest), 64 in flight", "fetch_manifest", 100000, 64},
  };
  for (const auto& run : runs) {
    const double rate = calls_per_second(app, run.command, run.calls, run.in_flight);
    std::printf("%-50s %.0f calls/s\n", (std::string(run.what) + ":").c_str(), rate);
    zv::bench::figure(run.what, rate, "calls/s");
  }
  return 0;
}
