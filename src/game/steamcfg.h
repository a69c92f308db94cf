// Steam's per-account launch options of the game: each account's
// localconfig.vdf, read, judged and given "-debugscripts" by inserting text
// at offsets the KeyValues parser recorded, so Steam's own bytes all stay.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "game/processes.h"
#include "game/vdf.h"
#include "shell/state_records.h"

namespace zv {

namespace fs = std::filesystem;

// One account's localconfig.vdf.
struct SteamLocalConfig {
  fs::path path;
  std::string text;  // UTF-8
  // The last-write time; the Unix epoch when the metadata cannot be read.
  fs::file_time_type modified;
  bool has_game = false;  // the apps block holds a block of the game
  bool has_flag = false;  // some block of the game passes has_debugscripts_option
};

// The Steam folder: the registry's `SteamPath` with the system's separators
// (Steam writes it with `/` on Windows); none when the key or the value is
// missing or empty.
std::optional<fs::path> steam_install_path();

// Every account's file, in the order the accounts folder lists them, or the
// outcome that ends the work: `no_client` without Steam or its accounts
// folder, `failed` when the folder or an account file cannot be read.
std::variant<std::vector<SteamLocalConfig>, LaunchFlagOutcome> read_steam_localconfigs();

// The same for a look that writes nothing, each record without its text: what
// was judged of an account's file is kept while the file stays the very
// version it was (shell/file_memo.h), so an unchanged 5 MB file is not read
// again on every look.
std::variant<std::vector<SteamLocalConfig>, LaunchFlagOutcome> look_at_steam_localconfigs();
// Drops what looks kept (for benchmarks: the first look's cost).
void forget_steam_localconfigs();

// The record of an account file's text: unparsable text or text without the
// apps block has neither the game nor the option.
SteamLocalConfig describe_steam_localconfig(fs::path path, std::string text, fs::file_time_type modified);

// The accounts to check and write: those holding the game, or else the one
// most recently modified (the later in the list among equal times).
std::vector<SteamLocalConfig> select_steam_localconfigs(std::vector<SteamLocalConfig> configs);

// The block at UserLocalConfigStore/Software/Valve/Steam/apps (the first node
// of each key, keys compared ignoring ASCII case), or nothing.
const VdfNode* find_steam_apps_node(const std::vector<VdfNode>& top);

// Whether the node is a block with a LaunchOptions text holding the word
// "-debugscripts" exactly.
bool has_debugscripts_option(const VdfNode& node);

// The insertions that give every block of the game the option: appended to
// each LaunchOptions value, or a LaunchOptions line added to a block without
// one, or a new block of the game at the end of the apps block.
std::vector<TextInsertion> plan_debugscripts_insertions(std::string_view text, const VdfNode& apps);

// The text with the option added, or nothing when it does not parse or has no
// apps block.
std::optional<std::string> add_debugscripts_option(std::string_view text);

// Writes the account file: its one-time backup, then the new text through the
// temporary file. Failures are texts for the player.
Status write_steam_localconfig(const fs::path& path, std::string_view text);

// Gives every selected account the option, never while "steam.exe" runs (the
// client is asked only when some account lacks the option). The first failed
// account ends the work; accounts written before keep their new file.
LaunchFlagOutcome apply_steam_launch_flag();

}  // namespace zv
