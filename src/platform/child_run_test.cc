#include "platform/child_run.h"

#include <gtest/gtest.h>

#include "platform/facility.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

ChildRunResult run_shell(const std::string& script, std::chrono::milliseconds limit = 10s,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
  ChildRunRequest request{"/bin/sh", {"-c", script}, std::move(env), limit};
  return system_facility<ChildRunner>().run(request);
}

TEST(ChildRun, ReadsTheOutputWhileTheChildRuns) {
  // Far more than a pipe holds: a parent reading only at the end would stall the child.
  ChildRunResult big = run_shell("head -c 300000 /dev/zero | tr '\\0' x; echo; exit 7");
  EXPECT_EQ(big.ended, ChildRunResult::Ended::exited);
  EXPECT_EQ(big.exit_code, 7);
  EXPECT_EQ(big.output, std::string(300000, 'x') + "\n");

  ChildRunRequest capped{"/bin/sh", {"-c", "head -c 5000 /dev/zero"}, {}, 10s, 100};
  EXPECT_EQ(system_facility<ChildRunner>().run(capped).output.size(), 100u);
}

TEST(ChildRun, GetsItsOwnArgumentsTheEnvironmentAndNoInput) {
  ::setenv("ZV_CHILD_KEPT", "kept", 1);
  ::setenv("ZV_CHILD_SET", "old", 1);
  ChildRunResult run = run_shell(R"(printf '%s|' "$0" "$ZV_CHILD_KEPT" "$ZV_CHILD_SET"; cat; echo "$1")", 10s,
                                 {{"ZV_CHILD_SET", "292030"}});
  EXPECT_EQ(run.output, "/bin/sh|kept|292030|\n");
  ::unsetenv("ZV_CHILD_KEPT");
  ::unsetenv("ZV_CHILD_SET");

  ChildRunResult quiet = run_shell("echo noise >&2; echo 'a b'");
  EXPECT_EQ(quiet.output, "a b\n") << "standard error goes nowhere";
}

TEST(ChildRun, EndsAChildThatOutlivesItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  ChildRunResult run = run_shell("echo early; exec sleep 30", 300ms);
  EXPECT_EQ(run.ended, ChildRunResult::Ended::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ChildRun, ReportsAProgramThatCannotStart) {
  ChildRunRequest request{"/nonexistent/program", {}, {}, 1s};
  ChildRunResult run = system_facility<ChildRunner>().run(request);
  EXPECT_EQ(run.ended, ChildRunResult::Ended::not_started);
  EXPECT_EQ(run.error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zv::platform
