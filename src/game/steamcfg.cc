/*
 * Finds each Steam account's localconfig.vdf, judges whether it holds the game and its launch
 * option, and inserts the option where it is lacking. each_localconfig walks the accounts folder
 * for two kinds of caller: one reads each file anew, the other first consults a memo of earlier
 * judgements. apply_steam_launch_flag uses the fresh reading, since it needs the text, then
 * narrows the accounts, checks that Steam is not running, and edits and writes them one at a time.
 * Edits are planned as insertions at offsets of the parsed text, so a tree must be used with the
 * very text it came from.
 */
#include "game/steamcfg.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/ascii.h"
#include "base/path_text.h"
#include "game/client_files.h"
#include "game/words.h"
#include "json/reader.h"
#include "platform/facility.h"
#include "platform/registry.h"
#include "shell/file_memo.h"
#include "shell/files.h"

namespace zv {
namespace {

constexpr std::string_view kSteamKey = R"(Software\Valve\Steam)";
constexpr std::string_view kSteamImage = "steam.exe";
constexpr std::array<std::string_view, 5> kAppsPath = {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"};
constexpr std::string_view kAppKey = "292030";
constexpr std::string_view kOptionKey = "LaunchOptions";
constexpr std::string_view kOption = "-debugscripts";
// The leading space separates the option from words already in the value; an empty value takes
// kOption instead.
constexpr std::string_view kSpacedOption = " -debugscripts";

bool is_app_block(const VdfNode& node) { return node.children() && equals_ignoring_ascii_case(node.key, kAppKey); }

bool is_option_entry(const VdfNode& node) { return node.text() && equals_ignoring_ascii_case(node.key, kOptionKey); }

std::string option_line(std::string_view indent, std::string_view newline) {
  return std::string(indent) + "\"LaunchOptions\"\t\t\"-debugscripts\"" + std::string(newline);
}

// An app block of the game for an apps block that has none, indented like
// the first block among the apps block's children.
std::string new_app_block(std::string_view text, const VdfNode& apps, std::string_view newline) {
  // The indents are copied from the neighbours: the key from the first child of any kind, the
  // braces and the inner line from the first child that is a block. With no children, the key sits
  // one tab deeper than the line where the apps block ends.
  const auto& children = *apps.children();
  const std::string key_indent =
      children.empty() ? line_indent(text, apps.end) + "\t" : line_indent(text, children.front().key_start);
  const auto sample = std::find_if(children.begin(), children.end(), [](const VdfNode& n) { return n.children(); });
  std::string brace_indent = key_indent;
  std::string inner_indent = key_indent + "\t";
  if (sample != children.end()) {
    brace_indent = line_indent(text, sample->end);
    const auto& inner = *sample->children();
    inner_indent = inner.empty() ? line_indent(text, sample->end) + "\t" : line_indent(text, inner.front().key_start);
  }
  const std::string nl(newline);
  // The result is whole lines, each with its own newline, so whatever follows the insertion point
  // starts on a fresh line.
  return key_indent + "\"292030\"" + nl + brace_indent + "{" + nl + option_line(inner_indent, newline) + brace_indent +
         "}" + nl;
}

fs::file_time_type last_write_time_or_epoch(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  // The epoch makes an account with an unreadable time lose to those with later times in
  // select_steam_localconfigs. It is converted from the system clock because the file clock may
  // count from another epoch.
  return ec ? std::chrono::file_clock::from_sys(std::chrono::sys_seconds{}) : time;
}

LaunchFlagOutcome userdata_failure(const std::error_code& ec) {
  return LaunchFlagOutcome::failed("не вдалося прочитати userdata: " + ec.message());
}

LaunchFlagOutcome localconfig_failure(const std::string& reason) {
  return LaunchFlagOutcome::failed("не вдалося прочитати localconfig.vdf: " + reason);
}

}  // namespace

std::optional<fs::path> steam_install_path() {
  auto path = platform::facility<platform::Registry>().read_string(platform::RegistryHive::current_user, kSteamKey,
                                                                   "SteamPath");
  if (!path || path->empty()) return std::nullopt;
  return text_path(*path).make_preferred();
}

namespace {

// One account's file, read and judged; nothing on success.
std::optional<LaunchFlagOutcome> read_localconfig(const fs::path& file, SteamLocalConfig& config) {
  std::string text;
  if (std::error_code read_error = read_file(file, text)) return localconfig_failure(read_error.message());
  // Checked before parsing. Like a read error, invalid UTF-8 in one account's file ends the whole
  // listing, because each_localconfig returns the first failure.
  if (!json::is_valid_utf8(text)) return localconfig_failure("invalid UTF-8");
  config = describe_steam_localconfig(file, std::move(text), last_write_time_or_epoch(file));
  return std::nullopt;
}

// What a look judged of each account's file (its text left out), by file.
FolderMemo<SteamLocalConfig>& judged_localconfigs() {
  // One memo for the whole process, shared by the looks and emptied by forget_steam_localconfigs.
  static FolderMemo<SteamLocalConfig> memo;
  return memo;
}

// One account's file for a look: what was judged of this very version of the
// file, or the file read and judged (and kept, once it has settled).
std::optional<LaunchFlagOutcome> look_at_localconfig(const fs::path& file, SteamLocalConfig& config) {
  platform::FileInfo info;
  // A true answer means the information could not be had. Without a version nothing can be looked
  // up or kept, so the file is read directly and any failure is reported from there.
  if (platform::file_info(file, info)) return read_localconfig(file, config);
  const FileVersion version = file_version(info);
  // Three levels up from <userdata>/<account>/config/localconfig.vdf is the userdata folder, so
  // all accounts share one memo folder and differ by key.
  const std::string folder = path_text(file.parent_path().parent_path().parent_path());
  const std::string key = path_text(file);
  const auto known = judged_localconfigs().last(folder);
  if (auto it = known->find(key); it != known->end() && it->second.version == version) {
    config = it->second.value;
    return std::nullopt;
  }
  // Taken before the read, so the file's age is judged as it was when reading began.
  const auto now = std::chrono::system_clock::now();
  if (auto failure = read_localconfig(file, config)) return failure;
  platform::FileInfo after;
  // Kept just when the version is the same before and after the read and has settled. If the file
  // is rewritten during the read, the versions differ, nothing is stored and the next look reads
  // it again.
  if (!platform::file_info(file, after) && file_version(after) == version && is_settled(version, now)) {
    SteamLocalConfig judged = config;
    // The text is dropped from the stored copy, so a record that comes from the memo has an empty
    // text and cannot be edited.
    judged.text.clear();
    judged_localconfigs().keep_one(folder, key, {version, std::move(judged)});
  }
  return std::nullopt;
}

using ReadOne = std::optional<LaunchFlagOutcome> (*)(const fs::path&, SteamLocalConfig&);

std::variant<std::vector<SteamLocalConfig>, LaunchFlagOutcome> each_localconfig(ReadOne read_one) {
  const std::optional<fs::path> steam = steam_install_path();
  if (!steam) return LaunchFlagOutcome::no_client();
  std::error_code ec;
  fs::directory_iterator it(*steam / "userdata", ec);
  // A missing userdata folder means there is no client to set up; another error, such as denied
  // access, is a failure.
  if (ec == std::errc::no_such_file_or_directory) return LaunchFlagOutcome::no_client();
  if (ec) return userdata_failure(ec);
  std::vector<SteamLocalConfig> configs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return userdata_failure(ec);
    const fs::path file = it->path() / "config" / "localconfig.vdf";
    // An entry without the file is passed over. Whatever error this leaves in ec is overwritten by
    // the next increment.
    if (!fs::is_regular_file(file, ec)) continue;
    SteamLocalConfig config;
    if (auto failure = read_one(file, config)) return *failure;
    configs.push_back(std::move(config));
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop with ec
  // still set; without this check a partial list would pass for a complete one.
  if (ec) return userdata_failure(ec);
  return configs;
}

}  // namespace

std::variant<std::vector<SteamLocalConfig>, LaunchFlagOutcome> read_steam_localconfigs() {
  return each_localconfig(read_localconfig);
}

std::variant<std::vector<SteamLocalConfig>, LaunchFlagOutcome> look_at_steam_localconfigs() {
  return each_localconfig(look_at_localconfig);
}

void forget_steam_localconfigs() { judged_localconfigs().clear(); }

SteamLocalConfig describe_steam_localconfig(fs::path path, std::string text, fs::file_time_type modified) {
  SteamLocalConfig config{std::move(path), std::move(text), modified};
  // Parses config.text because the parameter has already been moved from.
  auto tree = parse_vdf_tree(config.text);
  const VdfNode* apps = tree ? find_steam_apps_node(*tree) : nullptr;
  if (!apps) return config;
  for (const VdfNode& child : *apps->children()) {
    if (!is_app_block(child)) continue;
    config.has_game = true;
    // Flags accumulate over all blocks of the game, so one block with the option is enough to set
    // has_flag.
    config.has_flag = config.has_flag || has_debugscripts_option(child);
  }
  return config;
}

std::vector<SteamLocalConfig> select_steam_localconfigs(std::vector<SteamLocalConfig> configs) {
  // A single account with the game removes all those without it, however recent they are. With no
  // such account and times 10, 20 and 20, the third one is chosen, because >= lets a later equal
  // time win.
  const bool any_game = std::any_of(configs.begin(), configs.end(), [](const auto& c) { return c.has_game; });
  if (any_game) {
    std::erase_if(configs, [](const SteamLocalConfig& c) { return !c.has_game; });
    return configs;
  }
  if (configs.empty()) return configs;
  auto newest = configs.begin();
  for (auto it = configs.begin(); it != configs.end(); ++it) {
    if (it->modified >= newest->modified) newest = it;
  }
  return {std::move(*newest)};
}

const VdfNode* find_steam_apps_node(const std::vector<VdfNode>& top) {
  const std::vector<VdfNode>* level = &top;
  const VdfNode* found = nullptr;
  for (std::string_view key : kAppsPath) {
    auto it = std::find_if(level->begin(), level->end(),
                           [&](const VdfNode& n) { return equals_ignoring_ascii_case(n.key, key); });
    // The first match is final: if it is a text entry, the search ends even if a block of the same
    // name follows. A node returned from here has children, which callers rely on when they
    // dereference children() unchecked.
    if (it == level->end() || !it->children()) return nullptr;
    found = &*it;
    level = it->children();
  }
  return found;
}

bool has_debugscripts_option(const VdfNode& node) {
  if (!node.children()) return false;
  return std::any_of(node.children()->begin(), node.children()->end(), [](const VdfNode& child) {
    if (!is_option_entry(child)) return false;
    // Compares whole words and their case: "-novid -debugscripts" has the option, while
    // "-debugscripts2" and "-DebugScripts" do not.
    const auto words = split_unicode_words(*child.text());
    return std::find(words.begin(), words.end(), kOption) != words.end();
  });
}

std::vector<TextInsertion> plan_debugscripts_insertions(std::string_view text, const VdfNode& apps) {
  // A single CR LF anywhere in the text selects CR LF for the added lines.
  const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // All offsets refer to the unedited text, so the insertions must be applied together and not one
  // by one with a new search between. Options already present are not looked for here; a caller
  // that passes a text with the option gets it a second time.
  std::vector<TextInsertion> insertions;
  bool has_app = false;
  for (const VdfNode& app : *apps.children()) {
    if (!is_app_block(app)) continue;
    has_app = true;
    const auto& children = *app.children();
    bool has_option_entry = false;
    for (const VdfNode& child : children) {
      if (!is_option_entry(child)) continue;
      has_option_entry = true;
      // "" becomes "-debugscripts" and "-novid" becomes "-novid -debugscripts". A block with
      // several LaunchOptions entries has each of them extended.
      insertions.push_back({child.end, std::string(child.text()->empty() ? kOption : kSpacedOption)});
    }
    if (has_option_entry) continue;
    // Lines up with the block's first entry, or goes one tab deeper than the line where an empty
    // block ends.
    const std::string indent =
        children.empty() ? line_indent(text, app.end) + "\t" : line_indent(text, children.front().key_start);
    insertions.push_back({line_insert_point(text, app.end), option_line(indent, newline)});
  }
  if (!has_app) insertions.push_back({line_insert_point(text, apps.end), new_app_block(text, apps, newline)});
  return insertions;
}

std::optional<std::string> add_debugscripts_option(std::string_view text) {
  auto tree = parse_vdf_tree(text);
  const VdfNode* apps = tree ? find_steam_apps_node(*tree) : nullptr;
  if (!apps) return std::nullopt;
  return apply_text_insertions(text, plan_debugscripts_insertions(text, *apps));
}

Status write_steam_localconfig(const fs::path& path, std::string_view text) {
  fs::path backup = path;
  backup += ".zornivel.bak";
  // The copy comes first, and its failure stops the work before the account file is touched.
  if (Status copied = copy_backup_once(path, backup); !copied) {
    return fail("не вдалося зробити копію localconfig.vdf: " + copied.error());
  }
  if (std::error_code ec = replace_through_temp(path, text)) {
    return fail("не вдалося записати localconfig.vdf: " + ec.message());
  }
  return {};
}

LaunchFlagOutcome apply_steam_launch_flag() {
  auto read = read_steam_localconfigs();
  if (auto* outcome = std::get_if<LaunchFlagOutcome>(&read)) return *outcome;
  auto& all = std::get<std::vector<SteamLocalConfig>>(read);
  // Needed before the test below, since all_of is true for an empty list and would report the
  // option as present.
  if (all.empty()) return LaunchFlagOutcome::no_client();
  const std::vector<SteamLocalConfig> selected = select_steam_localconfigs(std::move(all));
  if (std::all_of(selected.begin(), selected.end(), [](const auto& c) { return c.has_flag; })) {
    return LaunchFlagOutcome::present();
  }
  // Asked after the option check, so accounts that already have the option are reported as such
  // even while Steam runs.
  if (is_process_running(kSteamImage)) return LaunchFlagOutcome::client_running();
  for (const SteamLocalConfig& config : selected) {
    // The selection can mix accounts with and without the option; those that have it are left as
    // they are.
    if (config.has_flag) continue;
    std::optional<std::string> edited = add_debugscripts_option(config.text);
    // Reached, for example, when no account has the game and the newest file has no apps block to
    // add it to.
    if (!edited) return LaunchFlagOutcome::failed("не вдалося дописати -debugscripts у localconfig.vdf");
    if (Status written = write_steam_localconfig(config.path, *edited); !written) {
      return LaunchFlagOutcome::failed(written.error());
    }
  }
  return LaunchFlagOutcome::written();
}

}  // namespace zv
