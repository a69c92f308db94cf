/*
 * Starts a real helper program through the system's own runner and checks what comes back: output,
 * exit code, environment, time limit and start failure. The helper's first argument picks its
 * behaviour: `output`, `report` or `sleep`. Most tests go through run_child, which fills in the
 * request's defaults.
 */
#include "platform/child_run.h"

#include <gtest/gtest.h>

#include "platform/facility.h"
#include "support/child_program.h"
#include "support/temp_home.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

ChildRunResult run_child(std::vector<std::string> args, std::chrono::milliseconds limit = 10s,
                         std::vector<std::pair<std::string, std::string>> env = {}, std::size_t max_output = 1 << 20) {
  ChildRunRequest request{testing::child_program(), std::move(args), std::move(env), limit, max_output};
  return system_facility<ChildRunner>().run(request);
}

class ChildRun : public testing::TempHome {};

TEST_F(ChildRun, ReadsTheOutputWhileTheChildRuns) {
  // Far more than a pipe holds: a parent reading only at the end would stall the child.
  ChildRunResult big = run_child({"output", "300000", "7"});
  EXPECT_EQ(big.ended, ChildRunResult::Ended::exited);
  EXPECT_EQ(big.exit_code, 7);
  EXPECT_EQ(big.output, std::string(300000, 'x') + "\n");

  // The child writes at least 5000 bytes; only 100 are kept.
  EXPECT_EQ(run_child({"output", "5000", "0"}, 10s, {}, 100).output.size(), 100u);
}

TEST_F(ChildRun, GetsItsOwnArgumentsTheEnvironmentAndNoInput) {
  set_env("ZV_CHILD_KEPT", "kept");
  set_env("ZV_CHILD_SET", "old");
  // The request's value wins over the inherited "old", while ZV_CHILD_KEPT passes through
  // unchanged. Nothing follows the last `|`, where input would show.
  ChildRunResult run = run_child({"report", "ZV_CHILD_KEPT", "ZV_CHILD_SET"}, 10s, {{"ZV_CHILD_SET", "292030"}});
  EXPECT_EQ(run.ended, ChildRunResult::Ended::exited);
  EXPECT_EQ(run.output, testing::child_program().string() + "|kept|292030|\n")
      << "no input, and standard error goes nowhere";
}

TEST_F(ChildRun, EndsAChildThatOutlivesItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  ChildRunResult run = run_child({"sleep", "30"}, 300ms);
  EXPECT_EQ(run.ended, ChildRunResult::Ended::timed_out);
  // Well below the child's 30 seconds, so the run cannot have waited for its natural end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(ChildRun, ReportsAProgramThatCannotStart) {
  ChildRunRequest request{root() / "nonexistent" / "program", {}, {}, 1s};
  ChildRunResult run = system_facility<ChildRunner>().run(request);
  EXPECT_EQ(run.ended, ChildRunResult::Ended::not_started);
  EXPECT_EQ(run.error, std::errc::no_such_file_or_directory) << run.error.message();
}

}  // namespace
}  // namespace zv::platform
