/*
 * Closes a running store client, has the launch option written while it is closed and starts it
 * again. close_apply_restart keeps the order: a first attempt to write, the lookup of the client's
 * program, the close request, the wait, the second attempt and the restart. Steam is closed and
 * started through its own program; the other clients are ended as processes and started from the
 * path they ran from. The outcome of the last attempt is what the caller gets and what the answer
 * sentence is built from.
 */
#include "game/client_restart.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/path_text.h"
#include "game/launch_flag.h"
#include "game/steamcfg.h"
#include "platform/facility.h"
#include "platform/processes.h"
#include "platform/program_starter.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchFlagOutcome::Kind;

// Started in its own folder; a failure to start is the caller's to weigh.
bool start_program(const fs::path& program, std::vector<std::string> arguments) {
  const platform::ProgramStart start{program, std::move(arguments), program.parent_path()};
  // start_detached answers with an error, so the negation gives true for a successful start.
  return !platform::facility<platform::ProgramStarter>().start_detached(start);
}

std::optional<fs::path> steam_program() {
  std::optional<fs::path> folder = steam_install_path();
  if (!folder) return std::nullopt;
  return *folder / "steam.exe";
}

// The running client's program, when the path found ends in the client's own
// file name: a path that names another program is never started.
std::optional<fs::path> running_client_program(std::string_view executable) {
  std::optional<std::string> path = platform::facility<platform::Processes>().executable_path(executable);
  if (!path) return std::nullopt;
  // Both separators count, and a path without one is taken whole as the name.
  const std::size_t cut = path->find_last_of("/\\");
  const std::string_view name =
      cut == std::string::npos ? std::string_view(*path) : std::string_view(*path).substr(cut + 1);
  if (!equals_ignoring_ascii_case(name, executable)) return std::nullopt;
  return text_path(*path);
}

// Asks the client to close; false when the request could not be made.
bool request_close(const StoreClient& client) {
  if (client.store == "steam") {
    std::optional<fs::path> steam = steam_program();
    // False when no Steam folder is found or the start fails; the caller then skips the wait.
    return steam && start_program(*steam, {"-shutdown"});
  }
  // Asks without force. Whether the client really closes is seen only by the wait.
  close_process(client.executable, false);
  return true;
}

void wait_until_closed(const StoreClient& client, InstallClock& clock, const ClientWait& wait) {
  const auto asked = clock.now();
  bool forced = false;
  for (;;) {
    if (!is_process_running(client.executable)) return;
    // Cut to whole seconds: 14.5 s counts as 14, so with the default limits force is used at the
    // first look from 15 s on.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - asked);
    // Giving up is not reported: the caller's next write attempt finds the client still running
    // and answers so.
    if (waited >= wait.give_up_after) return;
    if (client.store != "steam" && !forced && waited >= wait.force_after) {
      close_process(client.executable, true);
      forced = true;
    }
    clock.pause(wait.poll);
  }
}

void start_again(const StoreClient& client, const std::optional<fs::path>& program) {
  // A client that did not close must not be started a second time.
  if (is_process_running(client.executable)) return;
  if (client.store == "steam") {
    if (std::optional<fs::path> steam = steam_program()) start_program(*steam, {});
  } else if (program) {
    start_program(*program, {});
  }
}

LaunchFlagOutcome close_apply_restart(const StoreClient& client, std::string_view game_dir, InstallClock& clock,
                                      const ClientWait& wait) {
  if (!is_process_running(client.executable)) return apply_launch_flag(client.store, game_dir);
  // With the client running nothing is written yet; this tells whether
  // closing it is worth it at all.
  LaunchFlagOutcome outcome = apply_launch_flag(client.store, game_dir);
  // Only client_running is worth closing the client for; any other outcome is already final.
  if (outcome.kind() != Kind::client_running || is_game_running()) return outcome;

  std::optional<fs::path> program;
  // Looked up before the close request, because the path is that of the running process and is
  // gone with it.
  if (client.store != "steam") program = running_client_program(client.executable);
  if (request_close(client)) wait_until_closed(client, clock, wait);
  // Tried even when the request failed or the wait gave up, so the outcome reflects the client's
  // state now.
  outcome = apply_launch_flag(client.store, game_dir);
  start_again(client, program);
  return outcome;
}

}  // namespace

LaunchFlagOutcome restart_client_and_apply(std::string_view store, std::string_view game_dir, InstallClock& clock,
                                           ClientWait wait) {
  const std::optional<StoreClient> client = store_client(store);
  return client ? close_apply_restart(*client, game_dir, clock, wait) : LaunchFlagOutcome::no_client();
}

std::string fix_launch_flag_answer(std::string_view store, const LaunchFlagOutcome& outcome) {
  // A store without a display name gets the general word: "Не знайдено клієнт, параметр не
  // дописано."
  const std::string client(client_display_name(store).value_or("клієнт"));
  switch (outcome.kind()) {
    case Kind::present:
      return "Параметр -debugscripts уже є в " + client + ".";
    case Kind::client_running:
      return client + " ще працює, тож параметр не дописано.";
    case Kind::written:
      return "Параметр -debugscripts дописано в " + client + ".";
    case Kind::failed:
      return "Не вдалося дописати -debugscripts: " + outcome.message();
    // Leaves the switch for the sentence below it, so the function returns a text on every path
    // without a default case.
    case Kind::no_client:
      break;
  }
  return "Не знайдено " + client + ", параметр не дописано.";
}

}  // namespace zv
