/*
 * Tests the search for the game with store records made up in a temporary folder. A fake registry
 * supplies the Steam and GOG paths, and ProgramData points into the fixture, so the code under
 * test finds the Epic Games records there through its usual path. The tests go from parsing single
 * lines and records, through listing candidates in store order, to the final choice of a folder;
 * one near the end turns to the system's own registry facility instead of the fake.
 */
#include "game/detection.h"

#include <gtest/gtest.h>

#include "platform/facility.h"
#include "platform/fake/registry_fake.h"
#include "release/catalogue.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using platform::RegistryHive;

}  // namespace

// googletest finds PrintTo by argument-dependent lookup, so the overloads stand in zv beside the
// types. Inside the unnamed namespace they would not be found.
void PrintTo(const GameCandidate& c, std::ostream* os) { *os << c.store << ":" << c.dir; }
void PrintTo(const GameLocation& l, std::ostream* os) {
  *os << l.dir.value_or("null") << "|" << l.store << "|" << l.status << "|" << l.message.value_or("null");
}

namespace {

// Written out again because detection.cc keeps its texts in an unnamed namespace; new wording
// there has to be repeated here.
constexpr std::string_view kRemaster = "Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії";
constexpr std::string_view kMissing = R"(У цій теці нема bin\x64_dx12\witcher3.exe)";

// A machine's store records in a temporary folder: a registry held in memory
// and ProgramData pointed at the fixture.
class GameDetection : public testing::TempHome {
 protected:
  void SetUp() override {
    // Runs before root() is used for the ProgramData path.
    TempHome::SetUp();
    set_env("ProgramData", (root() / "ProgramData").string());
  }

  void set_steam_path(const fs::path& steam) {
    registry_.set_string(RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath", steam.string());
  }
  void set_gog_path(std::string_view id, const fs::path& dir) {
    registry_.set_string(RegistryHive::local_machine,
                         std::string(R"(SOFTWARE\WOW6432Node\GOG.com\Games\)") + std::string(id), "path", dir.string());
  }
  fs::path epic_item(const std::string& name, std::string_view json) {
    return write(fs::path("ProgramData/Epic/EpicGamesLauncher/Data/Manifests") / name, json);
  }
  // A game folder holding the current edition, the older one, or neither.
  fs::path game(const std::string& name, std::string_view edition) {
    // The folder is made for any edition, so one with neither executable still exists. The current
    // edition gets both executables, the older one only `bin/x64/witcher3.exe`.
    fs::path dir = root() / name;
    fs::create_directories(dir);
    if (edition == "current") write(fs::path(name) / "bin/x64_dx12/witcher3.exe", "MZ");
    if (edition == "current" || edition == "older") write(fs::path(name) / "bin/x64/witcher3.exe", "MZ");
    return dir;
  }
  // Doubles each backslash, because vdf_line_tokens takes one of the two away: `D:\Lib` is written
  // as `D:\\Lib`. Paths with forward slashes stay as they are.
  static std::string vdf_path(const fs::path& path) {
    std::string escaped;
    for (char c : path.string()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
  }

  // Declared before `installed_`, which refers to it; members are destroyed in reverse order, so
  // the registry outlives its installation.
  platform::FakeRegistry registry_;
  platform::ScopedFacility<platform::Registry> installed_{registry_};
};

// The cases cover an escaped quote, an unknown escape that loses only its backslash, bare words
// that are ignored, a quote left open, a backslash at the end of the line, and an empty string
// that still counts as a token.
TEST(VdfLineTokens, ReadsQuotedStringsWithTheirEscapes) {
  struct Case {
    std::string_view line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"\t\t\"path\"\t\t\"D:\\\\Games\\\\Steam\"", {"path", R"(D:\Games\Steam)"}},
      {R"("a\"b" "c\nd")", {"a\"b", "cnd"}},
      {R"({ "key" bare "open)", {"key", "open"}},
      {R"("trailing\)", {"trailing"}},
      {"bare words { }", {}},
      {R"("" "x")", {"", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vdf_line_tokens(c.line), c.tokens) << c.line;
}

TEST_F(GameDetection, ListsSteamLibrariesOfBothFileForms) {
  const fs::path steam = root() / "Steam";
  // Without libraryfolders.vdf the Steam folder is the only library.
  EXPECT_EQ(steam_library_folders(steam), std::vector<fs::path>{steam});

  // The new form: one block per library with its "path".
  write("Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"" + vdf_path(steam) +
            "\"\r\n\t\t\"label\"\t\t\"\"\r\n\t}\r\n\t\"1\"\r\n\t{\r\n\t\t\"PATH\"\t\t\"D:\\\\SteamLibrary\"\r\n"
            "\t\t\"apps\"\r\n\t\t{\r\n\t\t\t\"292030\"\t\t\"123\"\r\n\t\t}\r\n\t}\r\n}\r\n");
  // The Steam folder appears twice, once from block `0` and once as the entry that is always added
  // last. `PATH` shows that the key's case is ignored, and the number under `apps` is not taken
  // for a library.
  EXPECT_EQ(steam_library_folders(steam), (std::vector<fs::path>{steam, R"(D:\SteamLibrary)", steam}));

  // The old form names libraries by number only; just the Steam folder remains.
  write("Steam/steamapps/libraryfolders.vdf",
        "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n\t\"1\"\t\t\"D:\\\\SteamLibrary\"\n}\n");
  // Here the line's first token is `1`, not `path`, so the library on D: is not picked up.
  EXPECT_EQ(steam_library_folders(steam), std::vector<fs::path>{steam});
}

TEST_F(GameDetection, FindsInstallsInStoreOrder) {
  const fs::path steam = root() / "Steam";
  const fs::path lib1 = root() / "lib1", lib2 = root() / "lib2", lib3 = root() / "lib3";
  set_steam_path(steam);
  write("Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\"0\"\n{\n\"path\" \"" + vdf_path(lib1) +
                                                  "\"\n}\n\"1\"\n{\n\"path\" \"" + vdf_path(lib2) +
                                                  "\"\n}\n\"2\"\n{\n\"path\" \"" + vdf_path(lib3) + "\"\n}\n}\n");
  // lib1 holds an app manifest that is not UTF-8, so lib2's is the first that reads.
  write("lib1/steamapps/appmanifest_292030.acf", "\"installdir\" \"\xFF\"\n");
  // `InstallDir` differs in case from the key searched for and must still be found.
  write("lib2/steamapps/appmanifest_292030.acf",
        "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"292030\"\r\n\t\"InstallDir\"\t\t\"Gone\"\r\n}\r\n");
  game("lib3/steamapps/common/Gone", "current");
  // Set in reverse of the product order, so the expected list shows that the order comes from
  // kGogProductIds, not from the registry.
  set_gog_path("1495134320", root() / "gog2");
  set_gog_path("1207664663", root() / "gog1");
  epic_item("game.item", R"({"LaunchExecutable":"bin\\x64_dx12\\Witcher3.exe","InstallLocation":"E:\\Epic\\TW3"})");

  // The Steam search ends at the first readable manifest, even though its
  // folder is missing and a later library holds the game.
  EXPECT_EQ(detect_game_installs(), (std::vector<GameCandidate>{{lib2 / "steamapps/common/Gone", "steam"},
                                                                {root() / "gog1", "gog"},
                                                                {root() / "gog2", "gog"},
                                                                {R"(E:\Epic\TW3)", "epic"}}));

  // Without installdir the folder is the default name.
  write("lib2/steamapps/appmanifest_292030.acf", "\"AppState\"\n{\n}\n");
  // With `installdir` gone from the manifest, lib2 still wins; only the folder name falls back.
  EXPECT_EQ(detect_game_installs()[0].dir, lib2 / "steamapps/common/The Witcher 3");
}

// Goes step by step: no Steam path, a path without a manifest, then a manifest in the Steam folder
// itself. Only the last gives a candidate.
TEST_F(GameDetection, TriesOnlyTheSteamFolderWithoutLibraryFile) {
  EXPECT_TRUE(detect_game_installs().empty());
  const fs::path steam = root() / "Steam";
  set_steam_path(steam);
  EXPECT_TRUE(detect_game_installs().empty());
  write("Steam/steamapps/appmanifest_292030.acf", "\"installdir\"\t\"W3\"\n");
  EXPECT_EQ(detect_game_installs(), (std::vector<GameCandidate>{{steam / "steamapps/common/W3", "steam"}}));
}

// Each case is a set of records and the folder expected from them. In the last one, the first
// record is cut short, the second has text after the document, and the third is valid JSON but an
// array, so none of them yields a folder.
TEST_F(GameDetection, RecognisesTheGameAmongEpicRecords) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> items;
    std::optional<fs::path> found;
  } cases[] = {
      {"executable in its folder",
       {{"a.item", R"({"LaunchExecutable":"bin\\x64_dx12\\Witcher3.exe","InstallLocation":"X"})"}},
       "X"},
      {"executable alone", {{"a.item", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":"X"})"}}, "X"},
      {"a record with a byte-order mark",
       {{"a.item", "\xEF\xBB\xBF" R"({"LaunchExecutable":"witcher3.exe","InstallLocation":"X"})"}},
       "X"},
      {"another executable",
       {{"a.item", R"({"LaunchExecutable":"xwitcher3.exe","InstallLocation":"X"})"}},
       std::nullopt},
      {"display name",
       {{"a.item",
         R"({"LaunchExecutable":"game.exe","DisplayName":"The Witcher 3: Wild Hunt","InstallLocation":"X"})"}},
       "X"},
      {"display name is case-sensitive",
       {{"a.item", R"({"DisplayName":"the witcher 3","InstallLocation":"X"})"}},
       std::nullopt},
      {"extension is case-sensitive",
       {{"a.ITEM", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":"X"})"}},
       std::nullopt},
      {"a match without a text location is passed over",
       {{"a.item", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":7})"},
        {"b.item", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":"Y"})"}},
       "Y"},
      {"broken records are skipped",
       {{"a.item", R"({"LaunchExecutable":"witcher3.exe",)"},
        {"b.item", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":"Y"} x)"},
        {"c.item", R"(["witcher3.exe"])"}},
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered folder, so records of earlier cases cannot match in later
    // ones.
    const fs::path folder = root() / ("epic" + std::to_string(n++));
    fs::create_directories(folder);
    // write() takes paths under root(), hence the bare folder name.
    for (const auto& [name, json] : c.items) write(folder.filename() / name, json);
    EXPECT_EQ(find_epic_install(folder), c.found) << c.name;
  }
  // A missing folder gives none, the same as one without a matching record.
  EXPECT_EQ(find_epic_install(root() / "no-such-folder"), std::nullopt);
}

TEST_F(GameDetection, JudgesAFolderKeepingItsStore) {
  struct Case {
    std::string_view edition;
    std::string status;
    std::optional<std::string> message;
  } cases[] = {
      {"current", "found", std::nullopt},
      {"older", "remaster", std::string(kRemaster)},
      {"none", "missing", std::string(kMissing)},
  };
  for (const auto& c : cases) {
    // The edition's name serves as the folder's name too, which keeps the three folders apart.
    const fs::path dir = game(std::string(c.edition), c.edition);
    EXPECT_EQ(judge_game_dir(dir, "gog"), (GameLocation{dir.string(), "gog", c.status, c.message})) << c.edition;
  }
  // Fixes the order of the members as well as their values. The folder is turned into JSON
  // separately, so any backslashes in it are escaped in the expected text as they are in the
  // answer.
  EXPECT_EQ(json::compact(game_location_to_json(judge_game_dir(root() / "none", "gog"))),
            R"({"dir":)" + json::compact(json::Document((root() / "none").string())) +
                R"(,"store":"gog","status":"missing","message":"У цій теці нема bin\\x64_dx12\\witcher3.exe"})");
  // Shares the status `missing` with a judged folder but has neither a folder nor a message.
  EXPECT_EQ(json::compact(game_location_to_json(unknown_game_location())),
            R"({"dir":null,"store":"unknown","status":"missing","message":null})");
}

TEST_F(GameDetection, LocatesTheFirstCurrentEditionElseTheFirstOlderOne) {
  EXPECT_EQ(locate_game(), unknown_game_location());

  set_steam_path(root() / "Steam");
  write("Steam/steamapps/appmanifest_292030.acf", "\"installdir\" \"none\"\n");
  set_gog_path("1207664663", game("gog-older", "older"));
  set_gog_path("1495134320", game("gog-current", "current"));
  // Steam's folder is missing and the first GOG folder holds the older edition, yet the second GOG
  // folder wins because the current edition beats an earlier older one.
  EXPECT_EQ(locate_game(), judge_game_dir(root() / "gog-current", "gog"));

  set_gog_path("1495134320", root() / "gone");
  epic_item("g.item", R"({"LaunchExecutable":"witcher3.exe","InstallLocation":")" +
                          game("epic-older", "older").string() + R"("})");
  // With the current edition gone, two older ones are left, from GOG and Epic Games; the one
  // detected first is returned.
  EXPECT_EQ(locate_game(), judge_game_dir(root() / "gog-older", "gog"));
}

TEST_F(GameDetection, TellsTheStoreOfAFolder) {
  const fs::path plain = game("plain", "current");
  // This folder is never created: the store is read from `SteamApps` in the path, whatever its
  // case.
  EXPECT_EQ(detect_store(root() / "Lib" / "SteamApps" / "common" / "W3"), "steam");
  // The folder holds the game but no store's mark, so the edition alone says nothing about the
  // store.
  EXPECT_EQ(detect_store(plain), "unknown");
  write("plain/goggame-1495134320.info", "{}");
  EXPECT_EQ(detect_store(plain), "gog");

  const fs::path egs = game("egs", "current");
  fs::create_directories(egs / ".egstore");
  EXPECT_EQ(detect_store(egs), "epic");

  epic_item("g.item", R"({"DisplayName":"The Witcher 3","InstallLocation":"X:\\Ігри\\Witcher"})");
  // Matches the record only after normalising: slashes, the trailing `/` and the case all differ.
  // The Cyrillic letters need lowering beyond ASCII.
  EXPECT_EQ(detect_store(u8"x:/ігри/WITCHER/"), "epic");
  EXPECT_EQ(detect_store(u8"x:/ігри/other"), "unknown");
}

TEST_F(GameDetection, ReadsProgramDataAndTheSystemsSteamFolder) {
  EXPECT_EQ(epic_manifests_dir(), root() / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests");
  // ProgramData is looked up on each call, so unsetting it takes effect at once.
  set_env("ProgramData", std::nullopt);
  EXPECT_EQ(program_data_dir(), fs::path(R"(C:\ProgramData)"));
#ifndef _WIN32  // Windows' environment holds UTF-16: bytes that are no UTF-8 cannot be set
  set_env("ProgramData", "\xFF");
  EXPECT_EQ(program_data_dir(), fs::path(R"(C:\ProgramData)"));
#endif

  // Bypasses the fake that the fixture installed and asks the system's own facility.
  platform::Registry& system = platform::system_facility<platform::Registry>();
  auto steam_path = [&] {
    // The names are in lower case on purpose; the lookup must ignore case.
    return system.read_string(RegistryHive::current_user, R"(software\valve\steam)", "steampath");
  };
  EXPECT_EQ(steam_path(), std::nullopt);
  // Before this call the system registry had no Steam path; after it there must be one.
  const fs::path steam = system_steam_folder();
  ASSERT_TRUE(steam_path());
  EXPECT_EQ(text_path(*steam_path()), steam);  // the same folder, maybe in other separators
#ifndef _WIN32
  // Of Linux's two Steam roots the older link wins.
  fs::create_directories(root() / "home/.steam/steam");
  EXPECT_EQ(steam_path(), (root() / "home/.steam/steam").string());
#endif
  // The same value under the other hive, and another value under the same key, must both stay
  // unanswered.
  EXPECT_EQ(system.read_string(RegistryHive::local_machine, R"(Software\Valve\Steam)", "SteamPath"), std::nullopt);
  EXPECT_EQ(system.read_string(RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamExe"), std::nullopt);
}

TEST(GamePaths, BuildsTheExecutableAndComparisonForms) {
  EXPECT_EQ(game_exe_path("/games/W3"), fs::path("/games/W3/bin/x64_dx12/witcher3.exe"));
  // The raw string ends in two backslashes, and both are removed.
  EXPECT_EQ(normalized_install_path(u8R"(D:\Ігри\Witcher 3\\)"), "d:/ігри/witcher 3");
  EXPECT_EQ(text_path("D:\\Ігри"), fs::path(u8"D:\\Ігри"));
  // A name without a text form: bytes that are no UTF-8, or an unpaired surrogate.
#ifdef _WIN32
  EXPECT_EQ(path_text(fs::path(L"a\xD800")), "a\xEF\xBF\xBD");
#else
  // One byte that is no UTF-8 becomes one U+FFFD, written EF BF BD, instead of an error or a lost
  // character.
  EXPECT_EQ(path_text(fs::path("a\xFF")), "a\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace zv
