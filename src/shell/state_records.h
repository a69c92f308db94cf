// The records the shared state holds for the subsystems above the shell: kept
// here so the state needs nothing of theirs, and read and changed only by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/vote_queue.h"

namespace zv {

// The state of the `-debugscripts` option in a store client's configuration.
class LaunchFlagOutcome {
 public:
  enum class Kind { present, client_running, written, failed, no_client };

  static LaunchFlagOutcome present() { return LaunchFlagOutcome(Kind::present, {}); }
  static LaunchFlagOutcome client_running() { return LaunchFlagOutcome(Kind::client_running, {}); }
  static LaunchFlagOutcome written() { return LaunchFlagOutcome(Kind::written, {}); }
  static LaunchFlagOutcome no_client() { return LaunchFlagOutcome(Kind::no_client, {}); }
  // The message is Ukrainian and starts in lower case.
  static LaunchFlagOutcome failed(std::string message) { return LaunchFlagOutcome(Kind::failed, std::move(message)); }

  Kind kind() const { return kind_; }
  // Only a failure carries one; empty otherwise.
  const std::string& message() const { return message_; }
  // "present", "client_running", "written", "failed" or "no_client".
  std::string_view status_name() const;

  bool operator==(const LaunchFlagOutcome&) const = default;

 private:
  LaunchFlagOutcome(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// An outcome with the store whose client it describes: an outcome never
// speaks for another store's client.
struct HeldLaunchFlag {
  std::string store;
  LaunchFlagOutcome outcome;
  bool operator==(const HeldLaunchFlag&) const = default;
};

// What the page shows about voting; built by the relay status.
struct RelayStatus {
  bool log_found = false;
  std::optional<std::string> last_sent;
  std::optional<std::string> last_ready;
  std::uint64_t queue = 0;
  std::uint64_t heard = 0;
  bool auth_lost = false;  // kept across builds: the upload sets it, pairing clears it
  std::optional<GameVotes> game_votes;
  std::optional<std::string> launch_flag;
  std::optional<std::string> shortcuts;  // "fix", "ok", "none"

  bool operator==(const RelayStatus&) const = default;
};

// The state of the background mod update.
struct BackgroundUpdate {
  std::string state = "idle";
  std::optional<std::string> version;
  std::optional<std::string> error;
  bool operator==(const BackgroundUpdate&) const = default;
};

}  // namespace zv
