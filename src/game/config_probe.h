// Read-only looks into the game's input and settings files: which of the
// game's own actions share a key, and whether the launcher's vote bindings
// and script-log flush are still there (the game rewrites its files on exit).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The actions bound to the key or to another name of it in any input context
// of input.settings, each once, in the order first found; the mod's own vote
// bindings never count. Empty when the file cannot be read.
std::vector<std::string> key_conflicts(std::string_view key);

// The action a binding line names (the text after its first `Action=`, up to
// `,`, `)` or another `Action=`), or the whole trimmed line without one.
std::string binding_action_name(std::string_view line);

// Each finding is unknown (nothing) when its file cannot be read.
struct ProbeResult {
  // The vote bindings in `Scene` (with the gamepad's, when asked for).
  std::optional<bool> keys_bound;
  // The script-log flush line in `Scripts` of dx12user.settings.
  std::optional<bool> script_flush;
  bool operator==(const ProbeResult&) const = default;
};

ProbeResult probe_game_config(bool pad);

}  // namespace zv
