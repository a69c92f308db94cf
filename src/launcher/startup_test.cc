/*
 * Runs the start-up steps in a temporary home with a fake credential store and fake processes,
 * mostly through prepare_start. The tests compare the returned record with what is left on disk:
 * config.json, its .bad copy, the credential entry and the game folder. Within a test the table
 * cases share one home, so files from one case are still there for the next unless the loop
 * replaces or removes them, and some case orders depend on that.
 */
#include "launcher/startup.h"

#include <gtest/gtest.h>

#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

const platform::CredentialKey kToken{"zornivel-launcher", "site-token"};

// Each fake is declared before the ScopedFacility that refers to it, so it is destroyed after that
// scope has ended.
class Startup : public testing::TempHome {
 protected:
  // write takes a path below the temporary root, so the absolute config path is made relative
  // first.
  void write_config(std::string_view bytes) { write(fs::relative(config_path(), root()), bytes); }
  std::string bad_copy() const {
    fs::path bad = config_path();
    bad += ".bad";
    // The marker text keeps a missing copy apart from an empty one, which the "empty" case
    // produces.
    return fs::exists(bad) ? slurp(bad) : "(none)";
  }

  platform::FakeCredentialStore credentials;
  platform::ScopedFacility<platform::CredentialStore> use_credentials{credentials};
  platform::FakeProcesses processes;
  platform::ScopedFacility<platform::Processes> use_processes{processes};
};

TEST_F(Startup, TakesTheDefaultsForAFileThatCannotBeUsedAndKeepsItAside) {
  // The first two files fail before parsing, so config_missing is set and the credential entry is
  // not read. The other four are valid UTF-8 that the settings reader rejects: the defaults are
  // taken too, but the token is still fetched.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> file;  // nothing: no config.json
    bool config_missing;
    bool token_read;
  } cases[] = {
      {"missing", std::nullopt, true, false},
      {"not UTF-8", "{\"game_dir\":\"\xff\"}", true, false},
      {"trailing object", R"({"voting":false}{})", false, true},
      {"stray letter", "{\"voting\":false}\nx", false, true},
      {"wrong type", R"({"voting":"no"})", false, true},
      {"empty", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes config.json and any .bad copy of the previous case.
    fs::remove_all(config_path().parent_path());
    if (c.file) write_config(*c.file);
    // Written anew for each case, since a case without a readable file ends with the entry
    // deleted. An empty answer means the write succeeded.
    ASSERT_TRUE(credentials.write(kToken, "tok-1").empty());

    StartupSettings start = prepare_start();

    // Equality also shows that the defaults already carry a current keys_v; otherwise the vote key
    // migration would have changed the record.
    PersistedSettings expected = default_settings();
    if (c.token_read) expected.token = "tok-1";
    EXPECT_EQ(start.settings, expected);
    EXPECT_EQ(start.config_missing, c.config_missing);
    // Compared with the plain defaults even where a token was read, because the token does not go
    // into the file.
    EXPECT_EQ(read_settings(slurp(config_path())), default_settings()) << "the start-up save writes the defaults";
    EXPECT_EQ(bad_copy(), c.file ? std::string(*c.file) : "(none)");
    // Without a readable file the save finds no token and deletes the entry.
    EXPECT_EQ(credentials.stored(kToken), c.token_read ? std::optional<std::string>("tok-1") : std::nullopt);
  }
}

// The release channel comes back as beta, while the voting choice survives untouched. The token
// stays in the returned record but moves from the file to the credential entry.
TEST_F(Startup, MovesATokenFromTheFileIntoTheCredentialStore) {
  write_config(R"({"token":"from-file","channel":"release","voting":false})");
  StartupSettings start = prepare_start();
  EXPECT_EQ(start.settings.token, "from-file");
  EXPECT_EQ(start.settings.channel, "beta");
  EXPECT_FALSE(start.settings.voting);
  EXPECT_EQ(credentials.stored(kToken), "from-file");
  std::string saved = slurp(config_path());
  EXPECT_EQ(saved.find("from-file"), std::string::npos);
  // The file was usable, so rewriting it leaves no copy aside.
  EXPECT_EQ(bad_copy(), "(none)");
}

// Here the file is readable but the store is not. The record has no token, just as in the
// "missing" case above, yet token_unknown keeps the start-up save from deleting the entry.
TEST_F(Startup, AStoreThatCannotBeReadKeepsItsToken) {
  write_config(R"({"voting":false})");
  ASSERT_TRUE(credentials.write(kToken, "kept").empty());
  credentials.fail_reads = true;
  StartupSettings start = prepare_start();
  EXPECT_FALSE(start.settings.token);
  EXPECT_TRUE(start.settings.token_unknown);
  credentials.fail_reads = false;
  EXPECT_EQ(credentials.stored(kToken), "kept");
}

// Only the exact old pair below version 2 is moved. One changed key or a different letter case
// keeps both keys yet still raises keys_v to 2, and a higher number such as 7 is not lowered.
TEST_F(Startup, MigratesTheOldVoteKeysOnce) {
  struct Case {
    std::string_view file;
    std::uint32_t keys_v;
    std::string_view like, dislike;
    bool migrated;
  } cases[] = {
      {R"({"keys_v":1,"key_like":"IK_E","key_dislike":"IK_Q"})", 2, "IK_Equals", "IK_Minus", true},
      {R"({"keys_v":0,"key_like":"IK_E","key_dislike":"IK_Q"})", 2, "IK_Equals", "IK_Minus", true},
      {R"({"keys_v":1,"key_like":"IK_E","key_dislike":"IK_R"})", 2, "IK_E", "IK_R", false},
      {R"({"keys_v":1,"key_like":"ik_e","key_dislike":"ik_q"})", 2, "ik_e", "ik_q", false},
      {R"({"keys_v":2,"key_like":"IK_E","key_dislike":"IK_Q"})", 2, "IK_E", "IK_Q", false},
      {R"({"keys_v":7,"key_like":"IK_E","key_dislike":"IK_Q"})", 7, "IK_E", "IK_Q", false},
  };
  for (const Case& c : cases) {
    write_config(c.file);
    StartupSettings start = prepare_start();
    EXPECT_EQ(start.settings.keys_v, c.keys_v) << c.file;
    EXPECT_EQ(start.settings.key_like, c.like) << c.file;
    EXPECT_EQ(start.settings.key_dislike, c.dislike) << c.file;
    EXPECT_EQ(start.keys_migrated, c.migrated) << c.file;
    // The raised version must be on disk even when the keys stayed, or the next start would test
    // them again.
    EXPECT_EQ(read_settings(slurp(config_path())).keys_v, c.keys_v) << "saved: " << c.file;
  }
}

// A valid stamp confirms the folder and the text "not a stamp" does not. The first folder also
// holds a goggame file, so detection answers gog, but only where the saved store is null or
// "unknown"; a saved steam is kept.
TEST_F(Startup, ConfirmsAGameFolderHoldingTheVoiceCopyAndKeepsItsStore) {
  fs::path game = root() / "Games/Witcher 3";
  write("Games/Witcher 3/mods/modZornivel/zornivel.json",
        R"({"version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{}})");
  write("Games/Witcher 3/goggame-1207664663.info", "{}");
  write("Games/Other/mods/modZornivel/zornivel.json", "not a stamp");

  struct Case {
    fs::path dir;
    std::string store_in_file;  // JSON
    bool confirmed;
    std::string store;
  } cases[] = {
      {game, "\"steam\"", true, "steam"},
      {game, "null", true, "gog"},
      {game, "\"unknown\"", true, "gog"},
      {root() / "Games/Other", "null", false, ""},
  };
  for (const Case& c : cases) {
    json::Document file = json::Document::object();
    file["game_dir"] = c.dir.string();
    // Position 1 is just behind the opening brace, so {"game_dir":…} becomes
    // {"store":"steam","game_dir":…}. The store is spliced in as raw JSON so that null can appear
    // without quotes.
    write_config(json::compact(file).insert(1, "\"store\":" + c.store_in_file + ","));
    StartupSettings start = prepare_start();
    EXPECT_EQ(start.settings.game_confirmed, c.confirmed) << c.dir << " " << c.store_in_file;
    EXPECT_EQ(start.settings.store.value_or(""), c.store) << c.dir << " " << c.store_in_file;
  }
}

// The unconfirmed folder holds the game's executable but no stamp, which shows that the executable
// alone does not earn a shortcut.
TEST_F(Startup, PutsTheLaunchersShortcutIntoAConfirmedGameFolder) {
  write("Games/Confirmed/mods/modZornivel/zornivel.json",
        R"({"version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{}})");
  write("Games/Unconfirmed/bin/x64_dx12/witcher3.exe", "");
  for (const char* name : {"Confirmed", "Unconfirmed"}) {
    json::Document file = json::Document::object();
    file["game_dir"] = (root() / "Games" / name).string();
    write_config(json::compact(file));
    (void)prepare_start();
  }
  EXPECT_TRUE(fs::is_regular_file(root() / u8"Games/Confirmed/Веларин.lnk"));
  EXPECT_FALSE(fs::exists(root() / u8"Games/Unconfirmed/Веларин.lnk"));
}

// Calls the scan through the inputs without prepare_start. The shortcut on the desktop points at
// the game's executable and is expected back as one to fix.
TEST_F(Startup, RelayStatusScansTheDesktops) {
  write("home/Desktop/Witcher.lnk", R"(C:\Games\bin\x64_dx12\witcher3.exe)");
  std::optional<DesktopShortcutScan> scan = relay_status_inputs().scan_desktop_shortcuts();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->to_fix, std::vector<fs::path>{root() / "home/Desktop/Witcher.lnk"});
}

// The first pass moves the copy back from mods_off although voice is not wished, so recovery does
// not depend on the wish. The second pass finds the copy live and adds the link named in the
// stamp.
TEST_F(Startup, PutsAnInterruptedSwapRightAndRemakesTheVoiceLinks) {
  const fs::path game = root() / "game";
  const std::string stamp =
      R"({"version":"1.0","installed_at":"2025-01-02T03:04:05Z","files":{"uapc.w3speech":"x"},)"
      R"("links":["content/content0/uapc.w3speech"]})";
  write("game/mods_off/modZornivel.old/zornivel.json", stamp);  // the live copy was moved away
  write("game/mods_off/modZornivel.old/uapc.w3speech", "bank");
  // False has to come first: a link made in a wished pass would still be there, as an unwished
  // start leaves links alone.
  for (const bool wished : {false, true}) {
    json::Document file = json::Document::object();
    file["game_dir"] = game.string();
    file["components"] = {{"voice", wished}};
    write_config(json::compact(file));
    prepare_start();
    EXPECT_TRUE(fs::exists(game / "mods/modZornivel/zornivel.json"));
    EXPECT_EQ(fs::exists(game / "content/content0/uapc.w3speech"), wished) << "voice wished: " << wished;
  }
}

// The game's input file is written once and shared by both passes, so the pair that must not be
// bound goes first. IK_E with IK_R is no migration and leaves the game's files alone; IK_E with
// IK_Q moves to IK_Equals and IK_Minus, and the new binding is in the file when prepare_start
// returns.
TEST_F(Startup, MigratedKeysAreBoundInTheGameAtOnce) {
  write("game/bin/x64_dx12/witcher3.exe", "MZ");
  fs::create_directories(root() / "game/mods/modZornivel");
  const fs::path input = write("home/Documents/The Witcher 3/input.settings", "[Exploration]\r\n");
  // keys_v stays 1 in this document, so each pass starts from an old record whatever the previous
  // start saved.
  json::Document file = {{"game_dir", (root() / "game").string()}, {"keys_v", 1}};
  for (auto [like, dislike, bound] : {std::tuple{"IK_E", "IK_R", false}, std::tuple{"IK_E", "IK_Q", true}}) {
    file["key_like"] = like;
    file["key_dislike"] = dislike;
    write_config(json::compact(file));
    prepare_start();
    EXPECT_EQ(slurp(input).find("IK_Equals=(Action=ZornivelLike)") != std::string::npos, bound) << like << dislike;
  }
}

// Position does not matter, not even the program path's place, but the whole argument must match:
// another letter case, an added value, a single dash or a leading space all fail.
TEST(StartupFlags, FindsHiddenAnywhereButOnlyExactly) {
  EXPECT_TRUE(has_hidden_flag({"/opt/zornivel/ZornivelLauncher", "--x", "--hidden"}));
  EXPECT_TRUE(has_hidden_flag({"--hidden"}));
  EXPECT_FALSE(has_hidden_flag({"launcher", "--Hidden", "--hidden=1", "-hidden", " --hidden"}));
}

}  // namespace
}  // namespace zv
