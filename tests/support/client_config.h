// Shared by the tests of the store clients' configuration files.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "game/processes.h"
#include "shell/state_records.h"

namespace zv {

inline void PrintTo(const LaunchFlagOutcome& outcome, std::ostream* os) {
  *os << outcome.status_name();
  if (!outcome.message().empty()) *os << " \"" << outcome.message() << "\"";
}

namespace testing {

// The text with every line feed preceded by a carriage return.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace testing
}  // namespace zv
