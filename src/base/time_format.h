// Times in the launcher's records: RFC 3339 in UTC, whole seconds, suffix Z.
#pragma once

#include <chrono>
#include <string>

namespace zv {

// "2026-12-16T02:48:02Z"
std::string format_utc_rfc3339(std::chrono::system_clock::time_point at);

}  // namespace zv
