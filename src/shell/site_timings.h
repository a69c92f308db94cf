// The periods and limits of the site account's background work. Tests shorten
// them before that work starts; nothing changes them afterwards.
#pragma once

#include <chrono>

namespace zv {

struct SiteTimings {
  std::chrono::milliseconds upload_period{std::chrono::minutes(5)};
  std::chrono::milliseconds ping_delay{std::chrono::seconds(5)};
  std::chrono::milliseconds ping_period{std::chrono::hours(24)};
  // The vote upload at quit gives up after this long.
  std::chrono::milliseconds flush_limit{std::chrono::seconds(4)};
  // A browser sign-in waits this long for the site's page.
  std::chrono::milliseconds pairing_deadline{std::chrono::minutes(10)};
  std::chrono::milliseconds pairing_poll{150};
  // One read of a pairing connection, and the whole connection.
  std::chrono::milliseconds pairing_read_timeout{std::chrono::seconds(3)};
  std::chrono::milliseconds pairing_connection_budget{std::chrono::seconds(5)};
};

}  // namespace zv
