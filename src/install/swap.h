// Putting a staged copy live: the folder swap, two renames under the swap
// lock, so at every moment the game folder holds the old copy or the new one,
// and the install of one component (stage, swap, link).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "install/progress.h"
#include "release/manifest.h"
#include "shell/clock.h"
#include "shell/http_client.h"

namespace zv {

// Replaces `mods/<dir>` by `mods_off/<dir>.new`; the old copy stays live when
// the swap cannot be made.
Status swap_mod_folder(const std::filesystem::path& game, std::string_view dir);

// Stages the component, swaps it in and makes its links. `proved_whole`, when
// given, tells whether this run proved every file of the copy now live (a
// copy an earlier run staged, found complete, was not read again).
Status install_component(const HttpClient& http, const std::filesystem::path& game, const Component& component,
                         const ProgressSink& report, const std::optional<std::string>& channel,
                         InstallClock& clock = steady_install_clock(), bool* proved_whole = nullptr);

}  // namespace zv
