// The state of the game's launch option in the store client.
#pragma once

#include "game/processes.h"
