/*
 * Checks how the -debugscripts launch option for app 292030 gets into Steam's localconfig.vdf,
 * from the plain text edit up to the whole run over several accounts. The text tests wrap an apps
 * block with localconfig(), then edit or parse it and compare bytes or record flags. The selection
 * test works on hand-made records with fixed times, and the write tests look at the backup and
 * temporary files next to the target. The account tests first install an in-memory registry and
 * process list, so apply_steam_launch_flag() finds its Steam folder and process state there, and
 * then compare the outcome with the files on disk.
 */
#include "game/steamcfg.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "platform/fake/registry_fake.h"
#include "support/client_config.h"
#include "support/temp_home.h"

namespace zv {

namespace {

using testing::crlf;

// A localconfig.vdf wrapped around the given apps block body (indented by
// four tabs, like Steam writes it).
std::string localconfig(std::string_view apps_body) {
  // The body goes in verbatim between the line feed after the opening brace and the tabs of the
  // closing one, so a block body has to bring its own final line feed. An empty body gives an apps
  // block without children.
  return std::string(
             "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
             "\t\t\t\t\"apps\"\n\t\t\t\t{\n") +
         std::string(apps_body) + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// Compares the whole edited text with the expected one, so a changed indent, line end, comment or
// key spelling fails as surely as a wrong option.
TEST(SteamLocalConfigEdit, InsertsTheOptionAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The option joins a filled value after one space ("-dx11" becomes "-dx11 -debugscripts") and an
  // empty value without one; a LaunchOptions entry that is a block stays as it is. A new key
  // copies the first child's indent, which is why the CRLF row expects five tabs where the row
  // before it expects six. In the one-line block the new line starts right after the space before
  // the brace, and the brace moves to a line of its own.
  const Case cases[] = {
      {"appended to existing options",
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-dx11\"\n\t\t\t\t\t}\n"),
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-dx11 -debugscripts\"\n"
                   "\t\t\t\t\t}\n")},
      {"empty value",
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"launchoptions\"\t\t\"\"\n\t\t\t\t\t}\n"),
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"launchoptions\"\t\t\"-debugscripts\"\n"
                   "\t\t\t\t\t}\n")},
      {"every option entry of every block",
       localconfig("\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"a\" \"LaunchOptions\" \"\" }\n"
                   "\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"-x\" \"LaunchOptions\" { } }\n"),
       localconfig(
           "\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"a -debugscripts\" \"LaunchOptions\" \"-debugscripts\" }\n"
           "\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"-x -debugscripts\" \"LaunchOptions\" { } }\n")},
      {"missing key at the first child's indent",
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LastPlayed\"\t\t\"1700000000\"\n\t\t\t\t\t}\n"),
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LastPlayed\"\t\t\"1700000000\"\n"
                   "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n\t\t\t\t\t}\n")},
      {"missing key, CRLF",
       crlf(localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\"Playtime\"\t\t\"5\"\n\t\t\t\t\t}\n")),
       crlf(localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\"Playtime\"\t\t\"5\"\n"
                        "\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n\t\t\t\t\t}\n"))},
      {"empty app block gets the brace's indent and a tab",
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t}\n"),
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n"
                   "\t\t\t\t\t}\n")},
      {"one-line app block", localconfig("\t\t\t\t\t\"292030\" { \"Playtime\" \"5\" }\n"),
       localconfig("\t\t\t\t\t\"292030\" { \"Playtime\" \"5\" \t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n}\n")},
      {"no app block: a new one shaped like the first block",
       localconfig("\t\t\t\t\t\"10\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"Playtime\"\t\t\"1\"\n\t\t\t\t\t}\n"),
       localconfig("\t\t\t\t\t\"10\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"Playtime\"\t\t\"1\"\n\t\t\t\t\t}\n"
                   "\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n"
                   "\t\t\t\t\t}\n")},
      {"no app block, only a text child", crlf(localconfig("\t\t\t\t\t\"x\"\t\t\"1\"\n")),
       crlf(localconfig("\t\t\t\t\t\"x\"\t\t\"1\"\n\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n"
                        "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n\t\t\t\t\t}\n"))},
      {"empty apps block", localconfig(""),
       localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-debugscripts\"\n"
                   "\t\t\t\t\t}\n")},
      {"byte-order mark and comments kept",
       "\xEF\xBB\xBF// written by Steam\n" +
           localconfig(
               "\t\t\t\t\t// the game\n\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-x\""
               " // keep\n\t\t\t\t\t}\n"),
       "\xEF\xBB\xBF// written by Steam\n" +
           localconfig("\t\t\t\t\t// the game\n\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t"
                       "\"-x -debugscripts\" // keep\n\t\t\t\t\t}\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto edited = add_debugscripts_option(c.before);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, c.after);
    // Reads the edited text back through the record builder, so the edit and the later "already
    // done" check must agree on what counts as having the option.
    const SteamLocalConfig record = describe_steam_localconfig("f", *edited, {});
    EXPECT_TRUE(record.has_game);
    EXPECT_TRUE(record.has_flag);
  }
}

// The four texts fail at different points: the path ends at an empty Software block, an unquoted
// word stands inside apps, the root holds text instead of a block, and apps itself holds text. The
// edit refuses them rather than building the missing levels.
TEST(SteamLocalConfigEdit, NeedsAParsedFileWithTheAppsBlock) {
  for (std::string text : {std::string("\"UserLocalConfigStore\" { \"Software\" { } }"),
                           localconfig("\t\t\t\t\tbare\n"), std::string("\"UserLocalConfigStore\" \"x\""),
                           std::string("\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { "
                                       "\"apps\" \"text\" } } } }")}) {
    EXPECT_FALSE(add_debugscripts_option(text)) << text;
  }
}

TEST(SteamLocalConfigOption, CountsOnlyTheExactWord) {
  struct Case {
    std::string options;
    bool has_option;
  };
  // The option has to stand as a whole word between white space or the ends of the value, with its
  // exact case. So "-debugscripts=1" and "x-debugscripts" are different words, although both
  // contain the searched text.
  const Case cases[] = {
      {"-debugscripts", true},
      {"-debugscripts -dx11", true},
      {"-dx11\t-debugscripts", true},
      {"-dx11\xE3\x80\x80-debugscripts", true},  // ideographic space is white space
      {"-debugscripts=1", false},
      {"-DebugScripts", false},
      {"x-debugscripts", false},
      {"-dx11\xC2\xB7-debugscripts", false},  // a middle dot is not
      {"", false},
  };
  for (const Case& c : cases) {
    // The "Other" entry holds the option as a decoy: a check that looked at the values of other
    // keys would return true for the rows that expect false. The upper-case key shows that the
    // key, unlike the option, is matched without regard to case.
    const std::string text =
        localconfig("\t\t\t\t\t\"292030\" { \"Other\" \"-debugscripts\" \"LAUNCHOPTIONS\" \"" + c.options + "\" }\n");
    auto tree = parse_vdf_tree(text);
    ASSERT_TRUE(tree);
    const VdfNode* apps = find_steam_apps_node(*tree);
    ASSERT_TRUE(apps);
    // The app block is the sole child of apps here, so front() is the 292030 node.
    EXPECT_EQ(has_debugscripts_option(apps->children()->front()), c.has_option) << c.options;
  }
  // The function expects an app block and looks among its children. A text node has none, so even
  // a LaunchOptions node carrying the option gives false.
  EXPECT_FALSE(has_debugscripts_option(VdfNode{"LaunchOptions", 0, std::string("-debugscripts"), 0}));
}

TEST(SteamLocalConfigOption, FindsTheAppsBlockThroughTheFirstNodeOfEachKey) {
  // The first "Software" is a block without Valve: the second one is not tried.
  auto tree =
      parse_vdf_tree(R"("userlocalconfigstore" { "Software" { } "Software" { "Valve" { "Steam" { "apps" { } } } } })");
  ASSERT_TRUE(tree);
  // The second Software block does lead to an apps block, so a search that went back to try it
  // would return a node here.
  EXPECT_EQ(find_steam_apps_node(*tree), nullptr);
  // The levels are spelled in mixed case to show that the path is matched ignoring case.
  tree = parse_vdf_tree(R"("UserLocalConfigStore" { "SOFTWARE" { "valve" { "steam" { "Apps" { "1" "2" } } } } })");
  ASSERT_TRUE(tree);
  const VdfNode* apps = find_steam_apps_node(*tree);
  ASSERT_TRUE(apps);
  // The node keeps the key as the file spells it, not as the search does.
  EXPECT_EQ(apps->key, "Apps");
}

TEST(SteamLocalConfigRecord, ReportsGameAndOption) {
  struct Case {
    std::string text;
    bool has_game;
    bool has_flag;
  };
  // An entry for 292030 counts as the game when it is a block, not when it is text. With two such
  // blocks the option in the second is enough, while the option under app 10 counts for nothing.
  // The last row has a complete game block, but the stray word after the root spoils the parse, so
  // both flags stay false.
  const Case cases[] = {
      {localconfig("\t\t\t\t\t\"292030\" { }\n"), true, false},
      {localconfig("\t\t\t\t\t\"292030\" \"text\"\n"), false, false},
      {localconfig("\t\t\t\t\t\"292030\" { } \"292030\" { \"LaunchOptions\" \"-debugscripts\" }\n"), true, true},
      {localconfig("\t\t\t\t\t\"10\" { \"LaunchOptions\" \"-debugscripts\" }\n"), false, false},
      {localconfig("\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"-debugscripts\" }\n") + "bare", false, false},
  };
  for (const Case& c : cases) {
    const SteamLocalConfig record = describe_steam_localconfig("f", c.text, {});
    EXPECT_EQ(record.has_game, c.has_game) << c.text;
    EXPECT_EQ(record.has_flag, c.has_flag) << c.text;
  }
}

TEST(SteamLocalConfigSelection, PrefersAccountsWithTheGameElseTheNewest) {
  using std::chrono::hours;
  // A fixed starting point instead of the current time keeps the differences between the records
  // exact.
  const fs::file_time_type t0{};
  const auto record = [](std::string name, fs::file_time_type modified, bool has_game) {
    SteamLocalConfig config;
    config.path = name;
    config.modified = modified;
    config.has_game = has_game;
    return config;
  };
  // Reduces the result to its paths, which is enough to check both the choice and its order.
  const auto names = [](const std::vector<SteamLocalConfig>& configs) {
    std::vector<std::string> out;
    for (const auto& c : configs) out.push_back(c.path.string());
    return out;
  };
  // Two accounts have the game, so both are returned in input order. "c" is the newest at five
  // hours, but age does not matter once an account has the game.
  EXPECT_EQ(names(select_steam_localconfigs({record("a", t0, false), record("b", t0 + hours(1), true),
                                             record("c", t0 + hours(5), false), record("d", t0, true)})),
            (std::vector<std::string>{"b", "d"}));
  // Without the game anywhere the choice falls to a single record, here "b" at nine hours against
  // two and zero.
  EXPECT_EQ(names(select_steam_localconfigs(
                {record("a", t0 + hours(2), false), record("b", t0 + hours(9), false), record("c", t0, false)})),
            (std::vector<std::string>{"b"}));
  // With equal times the later entry in the list wins.
  EXPECT_EQ(names(select_steam_localconfigs({record("a", t0, false), record("b", t0, false)})),
            (std::vector<std::string>{"b"}));
  EXPECT_TRUE(select_steam_localconfigs({}).empty());
}

// Adds nothing to the temporary home; it gives these tests a suite name of their own.
class SteamLocalConfigWrite : public testing::TempHome {};

TEST_F(SteamLocalConfigWrite, BacksUpOnceThenReplacesTheFile) {
  const fs::path file = write("userdata/1/config/localconfig.vdf", "original");
  const fs::path backup = file.parent_path() / "localconfig.vdf.zornivel.bak";
  ASSERT_TRUE(write_steam_localconfig(file, "first edit"));
  EXPECT_EQ(slurp(file), "first edit");
  EXPECT_EQ(slurp(backup), "original");
  ASSERT_TRUE(write_steam_localconfig(file, "second edit"));
  EXPECT_EQ(slurp(file), "second edit");
  // The second write finds a backup and leaves it alone. Replacing it would store "first edit" and
  // lose the text from before the first change.
  EXPECT_EQ(slurp(backup), "original");
  std::vector<std::string> names;
  // Listing the folder also proves that no temporary file stays behind after the two writes.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"localconfig.vdf", "localconfig.vdf.zornivel.bak"}));
}

TEST_F(SteamLocalConfigWrite, ReusesALeftoverTemporaryFile) {
  const fs::path file = write("config/localconfig.vdf", "original");
  // The leftover is longer than the new text on purpose: if it were opened without being emptied,
  // its tail would end up behind "new".
  write("config/localconfig.vdf.zornivel.tmp", "a longer leftover of an earlier failed write");
  ASSERT_TRUE(write_steam_localconfig(file, "new"));
  EXPECT_EQ(slurp(file), "new");
  EXPECT_FALSE(fs::exists(file.parent_path() / "localconfig.vdf.zornivel.tmp"));
}

TEST_F(SteamLocalConfigWrite, ReportsFailuresAndKeepsTheFile) {
  const fs::path file = write("config/localconfig.vdf", "original");
  // A folder where the temporary file belongs makes the write fail.
  fs::create_directories(file.parent_path() / "localconfig.vdf.zornivel.tmp");
  Status status = write_steam_localconfig(file, "new");
  ASSERT_FALSE(status);
  // Compares the fixed start of the message and leaves open the detail after the colon.
  EXPECT_TRUE(status.error().starts_with("не вдалося записати localconfig.vdf: ")) << status.error();
  EXPECT_EQ(slurp(file), "original");
  // The backup is made before the temporary file, so it exists although the write itself failed.
  EXPECT_EQ(slurp(file.parent_path() / "localconfig.vdf.zornivel.bak"), "original");

  // A file that vanished cannot be backed up; nothing is created.
  const fs::path gone = root() / "config" / "gone.vdf";
  status = write_steam_localconfig(gone, "new");
  ASSERT_FALSE(status);
  // The message says localconfig.vdf although the path ends in gone.vdf: the name in it is fixed
  // text, not taken from the argument.
  EXPECT_TRUE(status.error().starts_with("не вдалося зробити копію localconfig.vdf: ")) << status.error();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(root() / "config" / "gone.vdf.zornivel.bak"));
}

// A Steam folder in the temporary home, named by the registry held in memory,
// and a process list without Steam.
class SteamAccounts : public testing::TempHome {
 protected:
  void SetUp() override {
    // The base set-up comes first because the next line already builds a path from root().
    TempHome::SetUp();
    set_steam_path((root() / "Steam").string());
  }
  // Writes the same registry value again when called later, so a test can move the Steam folder or
  // blank its path halfway through.
  void set_steam_path(const std::string& path) {
    registry_.set_string(platform::RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath", path);
  }
  // An account's localconfig.vdf, modified `age_hours` hours before now.
  fs::path account(const std::string& id, std::string_view text, int age_hours = 0) {
    const fs::path file = write("Steam/userdata/" + id + "/config/localconfig.vdf", text);
    // Sets the time explicitly, so which account is newest does not depend on how quickly the
    // files were written. Calling account() again with the same id replaces both text and time.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
    return file;
  }
  fs::path backup_of(const fs::path& file) { return file.parent_path() / "localconfig.vdf.zornivel.bak"; }

  // The order of these four members matters. Members are built from top to bottom and destroyed in
  // reverse, so a fake exists before it is installed and is still alive when its installation
  // ends.
  platform::FakeRegistry registry_;
  platform::ScopedFacility<platform::Registry> installed_registry_{registry_};
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> installed_processes_{processes_};
};

// Has the game and another option but lacks -debugscripts, which makes it the text that a run
// should change.
const std::string kWithGame = localconfig(
    "\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-dx11\"\n"
    "\t\t\t\t\t}\n");
// Already holds the option, so a run has nothing to do for it.
const std::string kWithOption = localconfig("\t\t\t\t\t\"292030\" { \"LaunchOptions\" \"-debugscripts\" }\n");
// Holds an app block, but for a different app, so the account counts as one without the game.
const std::string kWithoutGame = localconfig("\t\t\t\t\t\"10\" { }\n");

TEST_F(SteamAccounts, WithoutSteamOrItsAccountsThereIsNoClient) {
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::no_client());  // no accounts folder
  fs::create_directories(root() / "Steam" / "userdata" / "1");           // an account without its file
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::no_client());
  // From here on an account with the game exists, so the later no_client results come from the
  // registry and not from a lack of accounts.
  account("2", kWithGame);
  set_steam_path((root() / "Steam").generic_string());  // as Steam writes it on Windows
  // Compares the native strings because comparing paths ignores which separator was used. On
  // Windows this shows that the forward slashes were turned into backslashes.
  EXPECT_EQ(steam_install_path()->native(), (root() / "Steam").native());
  // An empty registry value counts as no path at all.
  set_steam_path("");
  EXPECT_EQ(steam_install_path(), std::nullopt);
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::no_client());
  platform::FakeRegistry empty;
  // Takes the place of the fixture's registry until the end of the test, to cover a registry that
  // lacks the value altogether.
  platform::ScopedFacility<platform::Registry> no_steam(empty);
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::no_client());
}

TEST_F(SteamAccounts, UnreadableAccountsFail) {
  // A userdata that exists but cannot be listed is a failure, unlike a missing one, which means no
  // client.
  write("Steam/userdata", "a file, not a folder");
  auto read = read_steam_localconfigs();
  // The reader returns either the list of accounts or an outcome that ends the run, so the
  // alternative is checked before std::get.
  ASSERT_TRUE(std::holds_alternative<LaunchFlagOutcome>(read));
  const auto& outcome = std::get<LaunchFlagOutcome>(read);
  EXPECT_EQ(outcome.kind(), LaunchFlagOutcome::Kind::failed);
  EXPECT_TRUE(outcome.message().starts_with("не вдалося прочитати userdata: ")) << outcome.message();

  // The file has to go first, because account() needs a folder of the same name.
  fs::remove(root() / "Steam" / "userdata");
  account("1", kWithGame);
  account("2", "\"UserLocalConfigStore\" \"\xFF\"");
  EXPECT_EQ(apply_steam_launch_flag(),
            LaunchFlagOutcome::failed("не вдалося прочитати localconfig.vdf: invalid UTF-8"));
  // Account 1 could have been edited by itself. It stays untouched because one unreadable file
  // fails the run before anything is written.
  EXPECT_EQ(slurp(root() / "Steam/userdata/1/config/localconfig.vdf"), kWithGame);
}

TEST_F(SteamAccounts, WritesEveryAccountWithTheGameThatLacksTheOption) {
  const fs::path lacking = account("1", kWithGame);
  const fs::path done = account("2", kWithOption);
  const fs::path other = account("3", kWithoutGame);
  // Valid UTF-8 that does not parse. Such a file is passed over here, whereas invalid UTF-8 fails
  // the whole run.
  const fs::path broken = account("4", "\"UserLocalConfigStore\" { bare }");
  auto read = read_steam_localconfigs();
  ASSERT_TRUE(std::holds_alternative<std::vector<SteamLocalConfig>>(read));
  // Reading keeps all four accounts, the broken one included; choosing among them is a later step.
  EXPECT_EQ(std::get<0>(read).size(), 4u);

  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(lacking), localconfig("\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t"
                                        "\"-dx11 -debugscripts\"\n\t\t\t\t\t}\n"));
  EXPECT_EQ(slurp(backup_of(lacking)), kWithGame);
  for (const fs::path& untouched : {done, other, broken}) EXPECT_FALSE(fs::exists(backup_of(untouched)));
  EXPECT_EQ(slurp(done), kWithOption);
  EXPECT_EQ(slurp(other), kWithoutGame);

  // Done now; a running Steam is not even asked (an unusable process list
  // would count as running).
  processes_.outcome = platform::ProcessListing::Outcome::unavailable;
  // Checks the order of the steps: accounts that already have the option give "present" before the
  // process list is consulted.
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::present());
  EXPECT_EQ(slurp(backup_of(lacking)), kWithGame);
}

TEST_F(SteamAccounts, NothingIsWrittenWhileSteamRuns) {
  const fs::path file = account("1", kWithGame);
  processes_.running = {"steam.exe"};
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::client_running());
  // Emptied so that the next result can come only from the failed listing, which is treated like a
  // running Steam.
  processes_.running.clear();
  processes_.outcome = platform::ProcessListing::Outcome::tool_failed;
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::client_running());
  EXPECT_EQ(slurp(file), kWithGame);
  EXPECT_FALSE(fs::exists(backup_of(file)));
}

TEST_F(SteamAccounts, WithoutTheGameOnlyTheNewestAccountIsWritten) {
  const fs::path older = account("1", kWithoutGame, 5);
  const fs::path newest = account("2", kWithoutGame, 1);
  // Neither account has the game, so the one written an hour ago is chosen over the one from five
  // hours ago.
  EXPECT_EQ(apply_steam_launch_flag(), LaunchFlagOutcome::written());
  EXPECT_EQ(slurp(older), kWithoutGame);
  const SteamLocalConfig record = describe_steam_localconfig(newest, slurp(newest), {});
  EXPECT_TRUE(record.has_game && record.has_flag);

  // Without the game again, and the newest file does not parse: nothing can be added.
  account("2", kWithoutGame, 1);
  // Account 3 is now the newest, at zero hours against one and five. The run settles on it and
  // fails, and does not fall back to account 2, which could be edited.
  account("3", "\"UserLocalConfigStore\" { \"Software\" }", 0);
  EXPECT_EQ(apply_steam_launch_flag(),
            LaunchFlagOutcome::failed("не вдалося дописати -debugscripts у localconfig.vdf"));
}

TEST_F(SteamAccounts, AFailedWriteEndsTheWork) {
  const fs::path file = account("1", kWithGame);
  fs::create_directories(file.parent_path() / "localconfig.vdf.zornivel.bak");  // a folder: no backup possible
  const LaunchFlagOutcome outcome = apply_steam_launch_flag();
  EXPECT_EQ(outcome.kind(), LaunchFlagOutcome::Kind::failed);
  // The outcome carries the message of write_steam_localconfig() on unchanged at its start, so the
  // caller learns which step failed.
  EXPECT_TRUE(outcome.message().starts_with("не вдалося зробити копію localconfig.vdf: ")) << outcome.message();
  EXPECT_EQ(slurp(file), kWithGame);
}

}  // namespace
}  // namespace zv
