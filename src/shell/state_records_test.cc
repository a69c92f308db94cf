/*
 * Checks that outcomes are equal only when kind and message both match: two failures differ by
 * message alone, present and written by kind alone. It also fixes the status word of each kind.
 */
#include "shell/state_records.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(StateRecords, LaunchFlagOutcomesCompareByValueAndMessage) {
  EXPECT_EQ(LaunchFlagOutcome::failed("a"), LaunchFlagOutcome::failed("a"));
  EXPECT_NE(LaunchFlagOutcome::failed("a"), LaunchFlagOutcome::failed("b"));
  EXPECT_NE(LaunchFlagOutcome::present(), LaunchFlagOutcome::written());
  EXPECT_EQ(LaunchFlagOutcome::present().status_name(), "present");
  EXPECT_EQ(LaunchFlagOutcome::client_running().status_name(), "client_running");
  EXPECT_EQ(LaunchFlagOutcome::written().status_name(), "written");
  EXPECT_EQ(LaunchFlagOutcome::failed("x").status_name(), "failed");
  EXPECT_EQ(LaunchFlagOutcome::no_client().status_name(), "no_client");
}

}  // namespace
}  // namespace zv
