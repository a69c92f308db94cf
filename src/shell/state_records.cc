/*
 * Gives each outcome kind its status word; without a default case, compilers can warn when a new
 * kind is left out.
 */
#include "shell/state_records.h"

namespace zv {

std::string_view LaunchFlagOutcome::status_name() const {
  switch (kind_) {
    case Kind::present:
      return "present";
    case Kind::client_running:
      return "client_running";
    case Kind::written:
      return "written";
    case Kind::failed:
      return "failed";
    case Kind::no_client:
      return "no_client";
  }
  return "failed";
}

}  // namespace zv
