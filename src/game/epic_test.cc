/*
 * Checks the Epic option edit at two levels. The first tests work on text in memory: a table of
 * settings files before and after the edit, and the small parsing and decoding helpers one by one.
 * The rest run planning and applying on real files in a temporary home, with a fake process list
 * standing in for the system's. They compare whole file contents, so a stray change to an
 * unrelated byte fails too.
 */
#include "game/epic.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "json/writer.h"
#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "support/client_config.h"
#include "support/temp_home.h"

namespace zv {

namespace {

using testing::crlf;

// The same key that the records written by `game_record` lead to, so both groups of tests expect
// the same lines.
constexpr std::string_view kKey = "ns:item:Game";
// Exactly 32 digits, with hex letters in both cases: the id must be accepted in either and copied
// unchanged.
constexpr std::string_view kAccount = "0123456789abcdef0123456789ABCDEF";

// The file's text after the edit, or the failure's text.
std::string edited(std::string_view text) {
  std::vector<IniLine> lines = split_ini_lines(text);
  Result<bool> changed = enable_epic_launch_option(lines, kKey);
  if (!changed) return "failed: " + changed.error();
  const std::string out = join_lines(lines);
  // Also holds the returned flag to its promise: true exactly when the joined text differs from
  // the input.
  EXPECT_EQ(*changed, out != text) << text;
  return out;
}

TEST(EpicSettingsEdit, SwitchesTheOptionOnInEveryAccountSection) {
  const std::string s = "[" + std::string(kAccount) + "_Settings]\n";
  // A second account, for files in which two sections have to be told apart.
  const std::string s2 = "[ffffffffffffffffffffffffffffffff_Settings]\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Where `after` equals `before`, `edited` also checks that no change was reported. In the first
  // case the blank line belongs to the section, so the keys go below it, directly before `[Next]`.
  // The last case has two near misses: an id whose final character is `g`, and a valid id with
  // nothing after its `_`.
  const Case cases[] = {
      {"keys added at the end of the section, before the next header", s + "Other=1\n\n[Next]\nx=1\n",
       s + "Other=1\n\nns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"
           "[Next]\nx=1\n"},
      {"Enabled False becomes True; Commands added",
       s + "ns:item:Game_AdditionalCommandsEnabled= False ; note\n[Next]\n",
       s + "ns:item:Game_AdditionalCommandsEnabled= True\nns:item:Game_AdditionalCommands=-debugscripts\n[Next]\n"},
      {"a blank Enabled value keeps its white space",
       s + "ns:item:Game_AdditionalCommandsEnabled=  \nns:item:Game_AdditionalCommands=-debugscripts\n",
       s + "ns:item:Game_AdditionalCommandsEnabled=  True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"Enabled counts in any letter case with spaces around",
       s + "ns:item:Game_AdditionalCommandsEnabled = TRUE \nns:item:Game_AdditionalCommands=-dx11\n",
       s + "ns:item:Game_AdditionalCommandsEnabled = TRUE \nns:item:Game_AdditionalCommands=-dx11 -debugscripts\n"},
      {"a blank Commands value becomes exactly the option",
       s + "ns:item:Game_AdditionalCommandsEnabled=true\nns:item:Game_AdditionalCommands=   \n",
       s + "ns:item:Game_AdditionalCommandsEnabled=true\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"-debugscripts=1 does not count; appended after trailing space",
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts=1 \n",
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts=1  "
           "-debugscripts\n"},
      {"a key in other letter case is not ours and stays",
       s + "NS:ITEM:GAME_AdditionalCommandsEnabled=False\nns:item:Game_AdditionalCommands=-debugscripts\n",
       s + "NS:ITEM:GAME_AdditionalCommandsEnabled=False\nns:item:Game_AdditionalCommands=-debugscripts\n"
           "ns:item:Game_AdditionalCommandsEnabled=True\n"},
      {"other games' keys and longer keys stay byte for byte",
       s + "other:x:y_AdditionalCommands=-a\nns:item:Game_AdditionalCommandsX=-a\n"
           "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n",
       s + "other:x:y_AdditionalCommands=-a\nns:item:Game_AdditionalCommandsX=-a\n"
           "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"every matching line is handled",
       s + "ns:item:Game_AdditionalCommands=-a\nns:item:Game_AdditionalCommands=-b\n"
           "ns:item:Game_AdditionalCommandsEnabled=True\n",
       s + "ns:item:Game_AdditionalCommands=-a -debugscripts\nns:item:Game_AdditionalCommands=-b -debugscripts\n"
           "ns:item:Game_AdditionalCommandsEnabled=True\n"},
      {"two accounts: only the incomplete one changes",
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n" + s2 +
           "a=b\n",
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n" + s2 +
           "a=b\nns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"a repeated section is edited as often as it occurs", s + "[x]\n" + s,
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n[x]\n" + s +
           "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"an empty section at the end without a line break", "[" + std::string(kAccount) + "_Settings]",
       s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"the last line without a line break gets one", crlf(s) + "a=b",
       crlf(s + "a=b\nns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n")},
      {"mixed endings: the header's ending decides", "[a]\r\n" + s + "a=b\r\n",
       "[a]\r\n" + s +
           "a=b\r\nns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"a header without ending takes the file's newline",
       "[a]\r\n" + std::string("[") + std::string(kAccount) + "_Settings]",
       "[a]\r\n" +
           crlf(s + "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n")},
      {"no settings section: one appended for the account of the first named section",
       "[General]\nx=1\n[" + std::string(kAccount) + "_Other]\ny=2\n[ffffffffffffffffffffffffffffffff_Z]\n",
       "[General]\nx=1\n[" + std::string(kAccount) + "_Other]\ny=2\n[ffffffffffffffffffffffffffffffff_Z]\n" + s +
           "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n"},
      {"appended after a last line without a break, CRLF", crlf("[" + std::string(kAccount) + "_Other]\n") + "y=2",
       crlf("[" + std::string(kAccount) + "_Other]\ny=2\n" + s +
            "ns:item:Game_AdditionalCommandsEnabled=True\nns:item:Game_AdditionalCommands=-debugscripts\n")},
      {"no section at all", "x=1\n", "failed: немає облікового запису Epic"},
      {"an empty file", "", "failed: немає облікового запису Epic"},
      {"sections without an account id",
       "[General]\n[0123456789abcdef0123456789abcdeg_Settings]\n[" + std::string(kAccount) + "_]\n",
       "failed: немає облікового запису Epic"},
  };
  // The case's name is printed on a mismatch, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(edited(c.before), c.after) << c.name;
}

TEST(EpicSettingsEdit, SmallPieces) {
  // White space outside the brackets goes, inside it stays.
  EXPECT_EQ(section_name("  [ a b ]\t"), " a b ");
  EXPECT_EQ(section_name("[]"), "");
  EXPECT_EQ(section_name("\xE3\x80\x80[x]"), "x");  // trimmed at Unicode white space
  EXPECT_EQ(section_name("["), std::nullopt);
  // The bracket must be the first character of the trimmed line, so a value that ends in brackets
  // isn't a header.
  EXPECT_EQ(section_name("x[a]"), std::nullopt);
  EXPECT_EQ(account_prefix(std::string(kAccount) + "_Settings"), std::string(kAccount));
  // Nothing follows the `_`, which leaves 33 characters, one too few.
  EXPECT_EQ(account_prefix(std::string(kAccount) + "_"), std::nullopt);
  // The first `_` is at index 4, and that decides; the valid id after it isn't looked for.
  EXPECT_EQ(account_prefix("0123_" + std::string(kAccount) + "_Settings"), std::nullopt);
  // A 33rd digit moves the `_` to index 33.
  EXPECT_EQ(account_prefix(std::string(kAccount) + "0_Settings"), std::nullopt);
  EXPECT_TRUE(is_account_settings_section(std::string(kAccount) + "_Settings"));
  EXPECT_TRUE(is_account_settings_section(std::string(kAccount) + "_x_Settings"));
  // The suffix is compared in exact letter case.
  EXPECT_FALSE(is_account_settings_section(std::string(kAccount) + "_settings"));
  // One line of each kind: CRLF, LF, and a last line without an ending whose lone `\r` remains
  // text.
  EXPECT_EQ(split_ini_lines("a\r\nb\nc\r"), (std::vector<IniLine>{{"a", "\r\n"}, {"b", "\n"}, {"c\r", ""}}));
  // The final line break belongs to the line before it and starts no empty one.
  EXPECT_EQ(split_ini_lines("a\n"), (std::vector<IniLine>{{"a", "\n"}}));
  EXPECT_TRUE(split_ini_lines("").empty());
  EXPECT_EQ(default_newline({}), "\n");
  // Outer spaces go first, then both trailing separators, whichever kind they are; the space
  // inside the folder name stays.
  EXPECT_EQ(normalize_path_text(" D:/Games/Witcher 3/\\ "), R"(d:\games\witcher 3)");
  // Cyrillic capitals are lowered too, which an ASCII-only conversion would miss.
  EXPECT_EQ(normalize_path_text("C:\\ІГРИ\\Відьмак"), "c:\\ігри\\відьмак");
  // Only separators are left after trimming, so the result is empty, which the record search
  // treats as no folder.
  EXPECT_EQ(normalize_path_text(" /\\ "), "");
  // The length is given because the literal contains zero bytes. The units are 0061, D83D and
  // DE00, and the last two form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(decode_utf16_bytes(std::string("a\0\x3D\xD8\x00\xDE", 6), true), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf16_bytes(std::string("\0a", 2), false), "a");
  // Three bytes can't be divided into two-byte units.
  EXPECT_EQ(decode_utf16_bytes("abc", true), std::nullopt);
  // The literal is in two parts because `a` is a hex digit and would otherwise be read as part of
  // the `\xD8` escape. The unit after D83D is 0061, not a low surrogate.
  EXPECT_EQ(decode_utf16_bytes(std::string("\x3D\xD8"
                                           "a\0",
                                           4),
                               true),
            std::nullopt);                                                        // lone high surrogate
  EXPECT_EQ(decode_utf16_bytes(std::string("\x00\xDE", 2), true), std::nullopt);  // lone low surrogate
}

// The launcher's install records under ProgramData and its settings under
// LOCALAPPDATA, both in the temporary home; a process list without Epic.
class EpicLauncher : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    set_env("ProgramData", (root() / "ProgramData").string());
    set_env("LOCALAPPDATA", (root() / "Local").string());
    // The game folder is only named, not created: the code under test compares its text and
    // doesn't open it.
    game_ = root() / "Games" / "Witcher 3";
  }
  void record(const std::string& name, std::string_view json) {
    write(fs::path("ProgramData/Epic/EpicGamesLauncher/Data/Manifests") / name, json);
  }
  // Writes a record that is complete by default; tests blank one field or move the location to
  // make it unfit. An empty `location` stands for the fixture's game folder.
  void game_record(const std::string& name, std::string_view app = "Game", std::string_view exe = "bin/witcher3.exe",
                   std::string location = "") {
    if (location.empty()) location = game_.string();
    // The location is written as a JSON string so that backslashes in a path are escaped. `exe`
    // and `app` are pasted in as they are, so they must not need escaping. `Other` adds nested
    // values the reader has to get past.
    record(name, R"({"InstallLocation": )" + json::compact(json::Document(location)) + R"(, "LaunchExecutable": ")" +
                     std::string(exe) +
                     R"(", "CatalogNamespace": "ns", "CatalogItemId": "item", "AppName": ")" + std::string(app) +
                     R"(", "Other": [1, {"x": null}]})");
  }
  // Tests may call this again to replace the content; the returned path is the one to compare
  // afterwards.
  fs::path settings(std::string_view bytes, const char* platform_folder = "WindowsEditor") {
    return write(fs::path("Local/EpicGamesLauncher/Saved/Config") / platform_folder / "GameUserSettings.ini", bytes);
  }

  fs::path game_;
  // Must be declared before `installed_`, which refers to it: members are built in this order and
  // destroyed in reverse, so the fake outlives its installation.
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> installed_{processes_};
};

// Ends in CRLF, so the lines the edit adds to it must end in CRLF as well.
const std::string kSection = "[" + std::string(kAccount) + "_Settings]\r\n";
// What `kSection` must become, and also a file that needs no change. It is built from `kSection`,
// so it has to stay below it.
const std::string kComplete =
    kSection + "ns:item:Game_AdditionalCommandsEnabled=True\r\nns:item:Game_AdditionalCommands=-debugscripts\r\n";

// Only `c.item` qualifies. The others each fail one condition, so the result doesn't depend on the
// order in which the folder is listed.
TEST_F(EpicLauncher, WritesTheSettingsOfTheGamesRecord) {
  game_record("a.item", "", "bin/witcher3.exe");  // no AppName: skipped
  game_record("b.item", "Game", " ");             // blank executable: skipped
  game_record("c.item");
  record("d.item", "not json");
  record("e.txt", "{}");
  const fs::path file = settings(kSection);
  EXPECT_EQ(apply_epic_launch_flag(game_.string()), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(file), kComplete);
  // Neither the temporary file nor a backup may be left beside the settings.
  EXPECT_FALSE(fs::exists(testing::with_suffix(file, ".zornivel.tmp")));
  EXPECT_FALSE(fs::exists(testing::with_suffix(file, ".zornivel.bak")));

  // Everything set: present, without asking for the launcher and without a write.
  processes_.outcome = platform::ProcessListing::Outcome::unavailable;
  // An equal time stamp shows that the file wasn't written again, which equal content alone would
  // not.
  const auto time = fs::last_write_time(file);
  EXPECT_EQ(apply_epic_launch_flag(game_.string()), LaunchFlagOutcome::present());
  EXPECT_EQ(fs::last_write_time(file), time);
  EXPECT_FALSE(fs::exists(testing::with_suffix(file, ".zornivel.tmp")));
}

TEST_F(EpicLauncher, MatchesTheFolderInAnyWritingAndReadsARecordWithAMark) {
  // The record names the folder as d:\games\witcher 3\ would be named.
  std::string location;
  // Each separator becomes two backslashes, the JSON escape for one, and letters become lower
  // case. The parsed location thus differs from `game_` in case and possibly in slashes.
  for (char c : game_.string()) {
    location += c == '/' || c == '\\' ? std::string(R"(\\)") : std::string(1, static_cast<char>(std::tolower(c)));
  }
  // The record starts with a UTF-8 byte order mark, and its location ends in an extra backslash.
  record("a.item",
         "\xEF\xBB\xBF"
         R"({"InstallLocation": ")" +
             location +
             R"(\\", "LaunchExecutable": "w.exe",)"
             R"( "CatalogNamespace": "ns", "CatalogItemId": "item", "AppName": "Game"})");
  const fs::path file = settings(kSection);
  std::string dir = game_.string();
  // The argument is in upper case while the record is in lower case, so neither matches the other
  // without normalization.
  for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(apply_epic_launch_flag(" " + dir + "/"), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(file), kComplete);
}

// Each step adds or removes one thing and still expects no client, so a different stage of the
// search is the one that stops it each time.
TEST_F(EpicLauncher, WithoutRecordOrSettingsThereIsNoClient) {
  const auto plan = [&](std::string_view dir) { return plan_epic_launch_flag(dir); };
  const EpicLaunchFlagPlan no_client = LaunchFlagOutcome::no_client();
  // No folder was given, so the search ends before any record is read.
  EXPECT_EQ(plan(""), no_client);
  EXPECT_EQ(plan(game_.string()), no_client);  // no manifests folder
  game_record("a.item", "Game", "w.exe", (root() / "Elsewhere").string());
  EXPECT_EQ(plan(game_.string()), no_client);  // no record of this folder
  game_record("b.item");
  EXPECT_EQ(plan(game_.string()), no_client);  // no settings file
  // Without the variable there is no base folder to look in.
  set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(plan(game_.string()), no_client);
}

TEST_F(EpicLauncher, PrefersTheWindowsEditorSettings) {
  game_record("a.item");
  const fs::path windows = settings(kSection, "Windows");
  // With only the `Windows` file present, that one is planned. Planning writes nothing, so the
  // file is still untouched for the check below.
  EXPECT_EQ(plan_epic_launch_flag(game_.string()), EpicLaunchFlagPlan(EpicSettingsWrite{windows, kComplete}));
  // This file names an account but has no settings section, so a whole new section is expected
  // after the existing header.
  const fs::path editor = settings("[" + std::string(kAccount) + "_x]\r\n");
  EXPECT_EQ(apply_epic_launch_flag(game_.string()), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(windows), kSection);
  EXPECT_EQ(slurp(editor), "[" + std::string(kAccount) + "_x]\r\n" + kComplete);
}

TEST_F(EpicLauncher, WritesInTheEncodingItRead) {
  game_record("a.item");
  // Builds the expected bytes here, apart from the code under test, so a wrong mark or swapped
  // byte order there would show.
  const auto utf16 = [](std::string_view text, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : utf16_from_utf8(text)) {
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
  };
  // Characters beyond ASCII and beyond the BMP stay as they were.
  const std::string other = "name=Відьмак \xF0\x9F\x90\xBA\r\n";
  struct Case {
    std::string before;
    std::string after;
  };
  // `kComplete.substr(kSection.size())` is just the two added key lines. They come after `other`,
  // because new keys go to the end of the section.
  const Case cases[] = {
      {utf16(kSection + other, true), utf16(kSection + other + kComplete.substr(kSection.size()), true)},
      {utf16(kSection, false), utf16(kComplete, false)},
      {"\xEF\xBB\xBF" + kSection, "\xEF\xBB\xBF" + kComplete},
      {kSection + other, kSection + other + kComplete.substr(kSection.size())},
      {utf16(kComplete + other, true), utf16(kComplete + other, true)},  // unchanged: not rewritten
  };
  for (const Case& c : cases) {
    const fs::path file = settings(c.before);
    const LaunchFlagOutcome expected =
        c.before == c.after ? LaunchFlagOutcome::present() : LaunchFlagOutcome::written();
    EXPECT_EQ(apply_epic_launch_flag(game_.string()), expected);
    EXPECT_EQ(slurp(file), c.after);
    // A second run must recognize what the first one wrote in the same encoding; otherwise the
    // option would be added on each run.
    EXPECT_EQ(apply_epic_launch_flag(game_.string()), LaunchFlagOutcome::present());
  }
}

TEST_F(EpicLauncher, ReportsUnreadableSettings) {
  game_record("a.item");
  const EpicLaunchFlagPlan unknown = LaunchFlagOutcome::failed("невідоме кодування GameUserSettings.ini");
  // In turn: three bytes after the UTF-16 mark, an odd count; the lone low surrogate DC00; a UTF-8
  // sequence cut off after its first byte; and a UTF-8 mark followed by a byte that is never valid
  // in UTF-8.
  for (std::string bytes : {std::string("\xFF\xFE[\0x", 5), std::string("\xFF\xFE\x00\xDC", 4), std::string("[a]\xC3"),
                            std::string("\xEF\xBB\xBF\xFF")}) {
    settings(bytes);
    EXPECT_EQ(plan_epic_launch_flag(game_.string()), unknown);
  }
  // This file decodes well but names no account, so the failure comes from the edit and has
  // another text.
  settings("[General]\r\n");
  EXPECT_EQ(plan_epic_launch_flag(game_.string()),
            EpicLaunchFlagPlan(LaunchFlagOutcome::failed("немає облікового запису Epic")));
}

TEST_F(EpicLauncher, NothingIsWrittenWhileTheLauncherRuns) {
  game_record("a.item");
  const fs::path file = settings(kSection);
  // The file still lacks the option, so a write is due and the process list is really asked.
  processes_.running = {"EpicGamesLauncher.exe"};
  EXPECT_EQ(apply_epic_launch_flag(game_.string()), LaunchFlagOutcome::client_running());
  EXPECT_EQ(slurp(file), kSection);
  // The launcher is checked before the write begins, so not even a temporary file appears.
  EXPECT_FALSE(fs::exists(testing::with_suffix(file, ".zornivel.tmp")));
}

TEST_F(EpicLauncher, AFailedWriteKeepsTheFile) {
  game_record("a.item");
  const fs::path file = settings(kSection);
  // A folder at the temporary file's path keeps that file from being created, so the write fails
  // before the settings are replaced.
  fs::create_directories(testing::with_suffix(file, ".zornivel.tmp"));
  const LaunchFlagOutcome outcome = apply_epic_launch_flag(game_.string());
  EXPECT_EQ(outcome.kind(), LaunchFlagOutcome::Kind::failed);
  // Only the start is compared, because the rest is the system's own error text and varies.
  EXPECT_TRUE(outcome.message().starts_with("не вдалося записати GameUserSettings.ini: ")) << outcome.message();
  EXPECT_EQ(slurp(file), kSection);
}

}  // namespace
}  // namespace zv
