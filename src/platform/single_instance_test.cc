#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <future>

#include "support/temp_home.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

class SingleInstance : public testing::TempHome {};

TEST_F(SingleInstance, ALaterStartReachesTheRunningOneEvenAfterAnUncleanEnd) {
  for (bool stale_socket : {false, true}) {
    if (stale_socket) write("run/zornivel-test.sock", "left by an instance that was killed");
    std::optional<InstanceClaim> first = InstanceClaim::claim("zornivel-test");
    ASSERT_TRUE(first);
    std::promise<void> told;
    first->listen([&] { told.set_value(); });

    EXPECT_FALSE(InstanceClaim::claim("zornivel-test"));
    EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(InstanceClaim::claim("zornivel-other")) << "another name is another instance";
  }
}

TEST_F(SingleInstance, AShortlyStartingInstanceIsToldOnceItListens) {
  std::optional<InstanceClaim> first = InstanceClaim::claim("zornivel-test");
  ASSERT_TRUE(first);
  auto later = std::async(std::launch::async, [] { return InstanceClaim::claim("zornivel-test").has_value(); });
  std::this_thread::sleep_for(100ms);  // the first is still preparing
  std::promise<void> told;
  first->listen([&] { told.set_value(); });
  EXPECT_FALSE(later.get());
  EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zv::platform
