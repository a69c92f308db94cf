/*
 * Connects four page commands to the install engine. Each handler makes one engine call, answers
 * with the engine's own error text if it failed, and otherwise turns the result into JSON. The
 * handlers capture nothing, since the app, state and arguments arrive with each call.
 */
#include "install/install_commands.h"

#include "install/apply.h"
#include "install/channel.h"
#include "install/game_launch.h"
#include "install/verify.h"
#include "shell/dispatcher.h"

namespace zv {

void register_install_commands(CommandRegistry& commands) {
  commands.add("apply_components", [](CommandContext& call) -> Answer {
    Result<ApplyResult> applied = apply_components(call.app, call.s());
    if (!applied) return fail(applied.error());
    return apply_result_to_json(*applied);
  });
  commands.add("verify_mod", [](CommandContext& call) -> Answer {
    Result<VerifyResult> verified = verify_mod(call.app, call.s());
    if (!verified) return fail(verified.error());
    return verify_result_to_json(*verified);
  });
  commands.add("play", [](CommandContext& call) -> Answer {
    // Only the app is passed, so the launch runs with its default clocks.
    Result<PlayResult> played = launch_game(call.app);
    if (!played) return fail(played.error());
    return play_result_to_json(*played);
  });
  commands.add("set_channel", [](CommandContext& call) -> Answer {
    Result<ChannelResult> switched = set_channel(call.s(), call.args.boolean("beta"));
    if (!switched) return fail(switched.error());
    return channel_result_to_json(*switched);
  });
}

}  // namespace zv
