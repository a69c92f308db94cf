/*
 * Checks the text for the epoch, a time with a fraction and a leap day.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(TimeFormat, UtcWithWholeSeconds) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    std::string_view text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {sys_days{2026y / December / 16} + 2h + 48min + 2s + 999ms, "2026-12-16T02:48:02Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
  };
  // The 999 ms in the second case must be dropped: rounding would give 02:48:03.
  for (const Case& c : cases) EXPECT_EQ(format_utc_rfc3339(c.at), c.text);
}

}  // namespace
}  // namespace zv
