/*
 * Binds command names to short handlers that call the account, pairing, status and launch-option
 * code with the application handle from the call. A handler turns the result into an Answer,
 * either a JSON document or a failure carrying the callee's error. No state is kept here.
 */
#include "relay/relay_commands.h"

#include "relay/account.h"
#include "relay/launch_flag_fix.h"
#include "relay/pairing.h"
#include "relay/relay_status.h"
#include "shell/dispatcher.h"

namespace zv {
namespace {

// Success has no value to report, so the page receives JSON null for it.
Answer null_or(const Status& status) {
  if (!status) return fail(status.error());
  return json::Document(nullptr);
}

}  // namespace

void register_relay_commands(CommandRegistry& bodies) {
  bodies.add("get_relay",
             [](CommandContext& call) -> Answer { return serialize_relay_status(build_relay_status(call.s())); });
  bodies.add("start_pairing", [](CommandContext& call) -> Answer { return null_or(start_pairing(call.app)); });
  bodies.add("pair_code", [](CommandContext& call) -> Answer {
    Result<User> user = pair_code(call.app, call.args.string("code"));
    if (!user) return fail(user.error());
    return serialize_user(*user);
  });
  bodies.add("me", [](CommandContext& call) -> Answer {
    // An absent result is answered as null, not as an error.
    std::optional<MeResult> result = me(call.app);
    return result ? serialize_me_result(*result) : json::Document(nullptr);
  });
  // A task command: it runs on the blocking pool and may wait for the client.
  bodies.add("fix_launch_flag", [](CommandContext& call) -> Answer {
    // The handler works from a snapshot, so the settings stay free for others while the fix waits
    // for the client.
    const PersistedSettings settings = settings_snapshot(call.app.state());
    const std::string store = settings.store.value_or("");
    const LaunchFlagOutcome outcome = fix_launch_flag(call.app, store, settings.game_dir.value_or(""));
    return json::Document(fix_launch_flag_answer(store, outcome));
  });
  bodies.add("logout", [](CommandContext& call) -> Answer {
    logout(call.app);
    return json::Document(nullptr);
  });
}

}  // namespace zv
