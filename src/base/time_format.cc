/*
 * Formats a system-clock time as text by splitting it into a UTC calendar date and a time of day.
 */
#include "base/time_format.h"

#include <cstdio>

namespace zv {

std::string format_utc_rfc3339(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: half a second before the epoch becomes second
  // -1, so the text ends in 23:59:59 of 1969-12-31.
  const auto second = floor<seconds>(at);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  char text[32];
  const int size = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                                 static_cast<int>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace zv
