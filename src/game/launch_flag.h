// The state of the game's launch option in the store client.
#pragma once

namespace zv {

struct LaunchFlagOutcome {};

}  // namespace zv
