// The program's Workshop unsubscribe mode: a short child run that loads the
// Steamworks API library of the game folder, unsubscribes the signed-in
// Steam account from the items named on its command line and reports each
// on standard output:
//
//   program --steam-unsubscribe <full path of steam_api64.dll> <item id>...
//
// Output lines (UTF-8, LF): "skip <id>", "ok <id>", "fail <id> <code>",
// "init fail <code> <message>", "init fail 0", "error <message>".
// Exit status: 0 no item failed, 2 the mode could not work, 3 some item failed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/library.h"

namespace zv {

inline constexpr std::string_view kUnsubscribeFlag = "--steam-unsubscribe";

// Whether the command line (the program path first) asks for the mode: the
// first argument is exactly the flag.
bool is_unsubscribe_mode(const std::vector<std::string>& args);

struct UnsubscribeTiming {
  std::chrono::milliseconds call_wait{15000};  // for one unsubscription to complete
  std::chrono::milliseconds poll{100};
};

using LineSink = std::function<void(std::string_view line)>;

// Performs the mode for the command line and answers its exit status. Each
// output line goes to `write_line` (the process's standard output in the
// program).
int unsubscribe_helper(const std::vector<std::string>& args, const LineSink& write_line,
                       const UnsubscribeTiming& timing = {});

// The interface the first exported accessor `prefix` + 040, 039 ... 008
// answers; null when none is exported.
void* find_versioned_interface(const platform::LoadedLibrary& library, std::string_view prefix);

}  // namespace zv
