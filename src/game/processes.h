// Whether the game or a store client runs, ending a client, the table of the
// store clients, and the outcome of every check or write of the launch option.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kGameImage = "witcher3.exe";

// Whether a process of that image name runs. A process list that cannot be
// taken counts as running: a store client's files are then left alone.
bool is_process_running(std::string_view image_name);
// Whether the game runs. A process list that cannot be taken counts as not
// running, so the game's own configuration still goes ahead (with a warning).
bool is_game_running();
// Asks every process of that image name to end; reports nothing.
void close_process(std::string_view image_name, bool force);

struct StoreClient {
  std::string_view store;
  std::string_view executable;
  std::string_view display_name;
};

// The client of a store (`steam`, `gog`, `epic`, compared exactly), or none.
std::optional<StoreClient> store_client(std::string_view store);
std::optional<std::string_view> client_display_name(std::string_view store);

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

}  // namespace zv
