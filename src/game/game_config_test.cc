/*
 * Runs the game configuration against a small game folder, Documents folder and voice mod built
 * under a temporary root, and compares the resulting files byte for byte. A test first writes the
 * settings files, script and stamp it needs, then calls configure_game_files, mostly through the
 * fixture's run(), and reads the files back. The fixture's settings record lives through a whole
 * test, so a speech language remembered by one run is still there for the next. The last fixture
 * tests go through AppState, where the live record and its saved copy must agree. Process and
 * credential fakes stand in for the system while a test runs.
 */
#include "game/game_config.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "base/sha256.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "release/stamp.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "support/links.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The lines expected for the default keys: each key is followed by its alias, like before dislike.
// The endings are CRLF, so this text fits only files that use CRLF themselves.
constexpr std::string_view kBindings =
    "IK_Equals=(Action=ZornivelLike)\r\nIK_NumPlus=(Action=ZornivelLike)\r\n"
    "IK_Minus=(Action=ZornivelDislike)\r\nIK_NumMinus=(Action=ZornivelDislike)\r\n";
// Expected once per file, after the key bindings of [Scene]; the other contexts get no gamepad
// lines.
constexpr std::string_view kPadBindings =
    "IK_Pad_DigitRight=(Action=ZornivelLike)\r\nIK_Pad_DigitLeft=(Action=ZornivelDislike)\r\n";
constexpr std::string_view kScriptPath = "game/mods/modZornivel/content/scripts/local/zornivel_config.ws";

// The file's identity on its volume: the same while the file is changed in place.
std::uint64_t inode(const fs::path& path) {
#ifdef _WIN32
  // Asking for attributes alone and sharing read, write and delete lets this open succeed beside
  // other handles on the file. FILE_FLAG_BACKUP_SEMANTICS is what CreateFileW needs to open a
  // folder as well.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  // The cast comes before the shift, because shifting a 32-bit value by 32 is undefined. High 1
  // and low 2 give 0x100000002.
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
  // The word struct is needed here: stat is also the name of the function called next.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
#endif
}

// Encodes a text as UTF-16LE with its byte order mark, low byte first: М (U+041C) becomes 1C 04.
// Units are copied one by one, so a surrogate pair would pass through unchanged.
std::string utf16le(std::u16string_view units) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A game folder with the current edition and the voice mod's script, the
// game's Documents folder, and the settings record that points at them.
class GameConfig : public testing::TempHome {
 protected:
  // The Documents folder is created empty, so each test decides which settings files exist by
  // writing them.
  void SetUp() override {
    TempHome::SetUp();
    write("game/bin/x64_dx12/witcher3.exe", "MZ");
    settings_.game_dir = (root() / "game").string();
    fs::create_directories(docs());
  }

  fs::path docs() const { return root() / "home/Documents/The Witcher 3"; }
  fs::path doc(std::string_view name) const { return docs() / name; }
  // Takes the path relative to the temporary root, while docs() gives the same folder as a full
  // path; the two must name the same place.
  void write_doc(std::string_view name, std::string_view bytes) const {
    write(fs::path("home/Documents/The Witcher 3") / name, bytes);
  }
  // Writes a stamp with one listed file, a.txt, and the given links; a later call replaces the
  // earlier stamp. The links decide whether the speech language becomes UA. A failed ASSERT leaves
  // this helper but not the test that called it.
  void stamp_voice(std::vector<std::string> links) const {
    Stamp stamp{"voice", "1.0", "2025-01-02T03:04:05Z", {{"a.txt", "00"}}, {{"a.txt", 1}}, "beta", "b1", links};
    ASSERT_FALSE(write_stamp(mod_folder(root() / "game", "modZornivel"), stamp));
  }
  // Configures with settings_ itself, not a copy, so `speech_before` set here carries into the
  // next run. An error marks the test as failed and gives an empty list, and the test goes on.
  std::vector<std::string> run(bool may_save = false) {
    GameConfigOutcome outcome = configure_game_files(settings_, may_save);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? *outcome : std::vector<std::string>{};
  }
  // Names without a backup are passed over, since fs::remove just returns false for a missing
  // file.
  void remove_backups() const {
    for (const char* name : {"user.settings", "dx12user.settings", "input.settings"}) {
      fs::remove(docs() / (std::string(name) + ".zornivel-before"));
    }
  }

  PersistedSettings settings_ = default_settings();
  // Each fake is declared before the ScopedFacility that refers to it. Members are destroyed in
  // reverse order, so the fake outlives its installation.
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> installed_processes_{processes_};
  platform::FakeCredentialStore credentials_;
  platform::ScopedFacility<platform::CredentialStore> installed_credentials_{credentials_};
};

// With user.settings, input.settings and the script present there is no warning; an absent
// dx12user.settings does not cause one.
TEST_F(GameConfig, BindsTheVoteKeysInEveryExistingContext) {
  write_doc("user.settings", "");
  write(kScriptPath, "");
  stamp_voice({});
  // The old IK_K vote line must go although its key is not the chosen one: vote lines are
  // recognised by their action, not their key.
  write_doc("input.settings",
            "[Exploration]\r\nIK_W=(Action=MoveForward)\r\nIK_K=(Action=ZornivelLike)\r\n\r\n"
            "[Horse]\r\nIK_S=(Action=Stop)\r\n[Boat]\r\n");
  EXPECT_EQ(run(), std::vector<std::string>{});
  // The bindings go to the end of a section but before its trailing blank line, as in
  // [Exploration]. [Scene] is added at the end of the file, while other contexts the file lacks,
  // such as [Combat], are not created.
  EXPECT_EQ(slurp(doc("input.settings")), "[Exploration]\r\nIK_W=(Action=MoveForward)\r\n" + std::string(kBindings) +
                                              "\r\n[Horse]\r\nIK_S=(Action=Stop)\r\n" + std::string(kBindings) +
                                              "[Boat]\r\n" + std::string(kBindings) + "[Scene]\r\n" +
                                              std::string(kBindings) + std::string(kPadBindings));

  // A second run removes and inserts the same lines at the same place: with
  // the backups gone, any write would make a new one.
  // The launcher's own files are replaced by a rename, so an unchanged inode
  // shows they were not written either.
  std::map<std::string, std::string> before;
  for (const char* name : {"user.settings", "input.settings"}) before[name] = slurp(doc(name));
  const fs::path stamp = root() / "game/mods/modZornivel/zornivel.json";
  // Taken after the first run, which did write both files; only the second run must leave them in
  // place.
  const std::uint64_t stamp_inode = inode(stamp), script_inode = inode(root() / kScriptPath);
  remove_backups();
  EXPECT_EQ(run(), std::vector<std::string>{});
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(slurp(doc(name)), bytes) << name;
    EXPECT_FALSE(fs::exists(doc(name + ".zornivel-before"))) << name;
  }
  EXPECT_EQ(inode(stamp), stamp_inode);
  EXPECT_EQ(inode(root() / kScriptPath), script_inode);
}

// IK_L and IK_0 have no aliases, so each gives one line. The file uses LF and its last line has no
// ending: the new lines take LF and the unfinished line gets one.
TEST_F(GameConfig, BindsOtherKeysAloneAndTheGamepadOnlyWhenAsked) {
  write_doc("input.settings", "[Scene]\nIK_Esc=(Action=Menu)\n\n[Combat]\nIK_Q=(Action=Sign)");
  settings_.key_like = "IK_L";
  settings_.key_dislike = "IK_0";
  settings_.pad = false;
  run();
  EXPECT_EQ(slurp(doc("input.settings")),
            "[Scene]\nIK_Esc=(Action=Menu)\nIK_L=(Action=ZornivelLike)\nIK_0=(Action=ZornivelDislike)\n\n"
            "[Combat]\nIK_Q=(Action=Sign)\nIK_L=(Action=ZornivelLike)\nIK_0=(Action=ZornivelDislike)\n");
}

TEST_F(GameConfig, VotingOffRemovesExactlyTheVoteLines) {
  const std::string others = "[Scene]\r\nIK_Esc=(Action=Menu)\r\n";
  // The IK_P line has a comment after the binding and is still removed, because the action's name
  // is looked for anywhere in the line. IK_X stays: [Unrelated] is not one of kInputContexts.
  write_doc("input.settings", others +
                                  "IK_P=(Action=ZornivelDislike) ; by hand\r\n\r\n[Unrelated]\r\n"
                                  "IK_X=(Action=ZornivelLike)\r\n[Exploration]\r\nIK_Y=(Action=ZornivelLike)");
  settings_.voting = false;
  run();
  EXPECT_EQ(slurp(doc("input.settings")),
            others + "\r\n[Unrelated]\r\nIK_X=(Action=ZornivelLike)\r\n[Exploration]\r\n");

  // With voting off there is nothing to bind, so no [Scene] is added, even though the gamepad
  // setting keeps its default.
  write_doc("input.settings", "[Combat]\n");
  run();
  EXPECT_EQ(slurp(doc("input.settings")), "[Combat]\n");
}

// Keys already present are changed where they stand, missing keys go to the end of their section,
// and a missing section goes to the end of the file. Byte order mark, encoding and line endings
// stay those of each file.
TEST_F(GameConfig, WritesLanguagesAndFlushInEachFilesOwnEncoding) {
  // The Cyrillic line checks that text outside ASCII survives decoding and encoding.
  const std::string user = utf16le(u"[Localization]\r\nSpeechLanguage=EN\r\nМова=так\r\n");
  const std::string dx12 = "\xEF\xBB\xBF[Scripts]\nDebugScriptsForceFlush=false\n";
  write_doc("user.settings", user);
  write_doc("dx12user.settings", dx12);
  // No stamp is written yet, so the speech language is PL.
  EXPECT_EQ(run(), std::vector<std::string>{
                       "Не знайдено input.settings: клавіші голосування запишуться після першого запуску гри"});

  EXPECT_EQ(slurp(doc("user.settings")),
            utf16le(u"[Localization]\r\nSpeechLanguage=PL\r\nМова=так\r\nRequestedSpeechLanguage=PL\r\n"
                    u"RequestedTextLanguage=UA\r\nTextLanguage=UA\r\n[Scripts]\r\nDebugScriptsForceFlush=true\r\n"));
  EXPECT_EQ(slurp(doc("dx12user.settings")),
            "\xEF\xBB\xBF[Scripts]\nDebugScriptsForceFlush=true\n[Localization]\nRequestedSpeechLanguage=PL\n"
            "SpeechLanguage=PL\nRequestedTextLanguage=UA\nTextLanguage=UA\n");
  EXPECT_EQ(slurp(doc("user.settings.zornivel-before")), user);
  EXPECT_EQ(slurp(doc("dx12user.settings.zornivel-before")), dx12);

  // The backup keeps the state before the first change.
  stamp_voice({"content/content0/uapc.w3speech"});
  run();
  // substr(2) drops the byte order mark utf16le puts first, which cannot occur in the middle of
  // the file.
  EXPECT_NE(slurp(doc("user.settings")).find(utf16le(u"SpeechLanguage=UA").substr(2)), std::string::npos);
  EXPECT_EQ(slurp(doc("user.settings.zornivel-before")), user);
}

// The value comes from dx12user.settings first and from user.settings when that gives none. Names
// match in any letter case, spaces around the value are cut (" EN " gives "EN"), and UA is not
// remembered, as it is not a language to go back to.
TEST_F(GameConfig, RemembersTheGamesOwnSpeechLanguageOnce) {
  struct Case {
    std::string_view name;
    std::string user, dx12;
    std::optional<std::string> remembered;
  } cases[] = {
      {"dx12user wins", "[Localization]\nRequestedSpeechLanguage=PL\n",
       "[Localization]\nRequestedSpeechLanguage = EN \n", "EN"},
      {"an empty value is passed over", "[Localization]\nRequestedSpeechLanguage=PL\n",
       "[Localization]\nrequestedspeechlanguage=\nRequestedSpeechLanguage=DE\n", "DE"},
      {"dx12user without the section", "[Localization]\nRequestedSpeechLanguage=PL\n", "[Other]\n", "PL"},
      {"already Ukrainian", "", "[Localization]\nRequestedSpeechLanguage=UA\n", std::nullopt},
  };
  // The link makes the speech language UA; `speech_before` is set on that change.
  stamp_voice({"content/content0/uapc.w3speech"});
  for (const Case& c : cases) {
    // Both files are written anew for each case, since the run before has put UA into them.
    write_doc("user.settings", c.user);
    write_doc("dx12user.settings", c.dx12);
    // Without the reset, the first case's EN would be kept for all the others.
    settings_.speech_before.reset();
    run();
    EXPECT_EQ(settings_.speech_before, c.remembered) << c.name;
  }

  // An empty value, as config.json may hold it, counts as none.
  write_doc("dx12user.settings", "[Localization]\nRequestedSpeechLanguage=FR\n");
  settings_.speech_before = read_settings(R"({"speech_before": ""})").speech_before;
  run();
  EXPECT_EQ(settings_.speech_before, "FR");

  // Once set it is not read again; the start-up's own run saves it.
  write_doc("dx12user.settings", "[Localization]\nRequestedSpeechLanguage=FR\n");
  settings_.speech_before = "EN";
  run();
  EXPECT_EQ(settings_.speech_before, "EN");
  settings_.speech_before.reset();
  write_doc("dx12user.settings", "[Localization]\nRequestedSpeechLanguage=FR\n");
  // This is the one run here with may_save set, so config.json gets the language from it.
  run(true);
  EXPECT_EQ(read_settings(slurp(config_path())).speech_before, "FR");
}

// Warnings come in the order of the checks: the running game, user.settings, input.settings. None
// of them stops the run.
TEST_F(GameConfig, WarnsAndGoesOnWhereFilesAreMissingOrTheGameRuns) {
  write(kScriptPath, "");
  processes_.running = {"witcher3.exe"};
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "Гра запущена: закрий її, бо при виході вона перезапише налаштування",
                       "Не знайдено user.settings: мову гри вибери вручну (озвучка PL, текст UA)",
                       "Не знайдено input.settings: клавіші голосування запишуться після першого запуску гри"}));
  processes_.running.clear();

  // The bank is found in another folder of content too, so the later message names UA as the
  // speech language.
  stamp_voice({"content/uapc.w3speech"});
  // Without the whole folder, one warning takes the place of the two about single files.
  fs::remove_all(docs());
  // Emptied again, so that any content afterwards shows the script is written even without the
  // Documents folder.
  write(kScriptPath, "");
  EXPECT_EQ(run(), (std::vector<std::string>{
                       R"(Не знайдено «Документи\The Witcher 3». Запусти гру один раз і натисни «Налаштувати гру»)"}));
  EXPECT_NE(slurp(root() / kScriptPath), "");

  fs::create_directories(docs());
  // The game no longer runs in the fake, so the user.settings warning is now the first.
  EXPECT_EQ(run()[0], "Не знайдено user.settings: мову гри вибери вручну (озвучка UA, текст UA)");
}

// The bounds are checked on both sides: 21 characters after `IK_` pass, 22 do not. A quote must be
// refused because the key's label is written inside a quoted string of the script. The underscore
// in IK_Pad_A rules out gamepad names as a chosen key.
TEST_F(GameConfig, RefusesUnknownKeysBeforeWritingAnything) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"IK_Equals", true},
      {"IK_A", true},
      {"IK_Pad_A", false},
      {"IK_", false},
      {"ik_A", false},
      {"IK_-", false},
      {"IK_Ж", false},
      {"IK_" + std::string(21, 'a'), true},
      {"IK_" + std::string(22, 'a'), false},
      {"IK_A\"; }", false},
  };
  write_doc("user.settings", "[Localization]\n");
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_key_name(c.key), c.valid) << c.key;
    if (c.valid) continue;
    for (bool like : {true, false}) {
      // A copy takes the bad key, so like and dislike are each tried with the other one valid.
      PersistedSettings settings = settings_;
      (like ? settings.key_like : settings.key_dislike) = c.key;
      GameConfigOutcome outcome = configure_game_files(settings, false);
      ASSERT_FALSE(outcome.ok()) << c.key;
      EXPECT_EQ(outcome.error(), "Невідома клавіша");
    }
  }
  // Still the first content after every refusal: both keys are checked before any file is touched.
  EXPECT_EQ(slurp(doc("user.settings")), "[Localization]\n");
}

// Replacing the extension of user.settings gives the first blocked name, and replacing that of
// user.settings.zornivel-before gives the second. A failure at either must name user.settings.
TEST_F(GameConfig, ReportsTheFileThatCouldNotBeChangedAndStopsThere) {
  struct Case {
    std::string_view blocked;  // a folder where a temporary file must go
    std::string_view message;
  } cases[] = {
      {"user.zornivel-tmp", "Не вдалося змінити user.settings: "},
      {"user.settings.zornivel-tmp", "Не вдалося змінити user.settings: "},
      {"input.zornivel-tmp", "Не вдалося змінити input.settings: "},
  };
  for (const Case& c : cases) {
    fs::remove_all(docs());
    write_doc("user.settings", "[Localization]\n");
    write_doc("input.settings", "[Scene]\n");
    write(kScriptPath, "");
    // The file inside creates the blocking folder and keeps it from being empty, so a plain remove
    // cannot clear it away.
    write_doc(std::string(c.blocked) + "/keep", "");
    GameConfigOutcome outcome = configure_game_files(settings_, false);
    ASSERT_FALSE(outcome.ok()) << c.blocked;
    EXPECT_TRUE(outcome.error().starts_with(c.message)) << outcome.error();
    // Something must follow the fixed text: the reason for the failure.
    EXPECT_GT(outcome.error().size(), c.message.size());
    // The script comes after the settings files, so it stays empty when one of them fails.
    EXPECT_EQ(slurp(root() / kScriptPath), "") << c.blocked;
  }
  // With no Documents folder the run gives a warning and goes on, which lets it reach the blocked
  // script.
  fs::remove_all(docs());
  fs::create_directories(root() / "game/mods/modZornivel/content/scripts/local/zornivel_config.zornivel-tmp");
  GameConfigOutcome outcome = configure_game_files(settings_, false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("Не вдалося змінити zornivel_config.ws: ")) << outcome.error();
}

TEST_F(GameConfig, NeverWritesTheScriptConfigurationThroughALinkInTheVoiceCopy) {
  write("players/scripts/local/zornivel_config.ws", "the player's");
  stamp_voice({});
  // The link replaces content, a folder in the middle of the script's path. Checking only the last
  // file for a link would not notice it, since the file reached is an ordinary one.
  if (!testing::make_symbolic_link(root() / "players", root() / "game/mods/modZornivel/content", true)) {
    GTEST_SKIP() << "this system makes no symbolic link here";
  }
  GameConfigOutcome outcome = configure_game_files(settings_, false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("Не вдалося змінити zornivel_config.ws: ")) << outcome.error();
  EXPECT_EQ(slurp(root() / "players/scripts/local/zornivel_config.ws"), "the player's");
  EXPECT_EQ(fs::directory_iterator(root() / "players/scripts/local")->path().filename(), "zornivel_config.ws");
}

// The first definition of each function is replaced as a whole line, keeping that line's own
// ending; missing functions are added at the end with CRLF. ZornivelKeyLikeOld must not match by
// its beginning, and the second ZornivelHints stays as it is.
TEST_F(GameConfig, RewritesTheScriptConfigurationAndItsStampEntry) {
  const std::string script =
      "// configuration\r\n\tfunction ZornivelKeyLike () : string { return \"?\"; }\n"
      "function ZornivelKeyLikeOld() : string { return \"x\"; }\r\n"
      "function ZornivelHints() : bool { return true; }\r\n"
      "function ZornivelHints() : bool { return true; }\r\n";
  write(kScriptPath, script);
  stamp_voice({});
  // Voting off makes both the hints and the gamepad function return false, but the key labels are
  // still written.
  settings_.voting = false;
  settings_.key_like = "IK_F1";
  run();
  const std::string expected =
      "// configuration\r\nfunction ZornivelKeyLike() : string { return \"F1\"; }\n"
      "function ZornivelKeyLikeOld() : string { return \"x\"; }\r\n"
      "function ZornivelHints() : bool { return false; }\r\n"
      "function ZornivelHints() : bool { return true; }\r\n"
      "function ZornivelKeyDislike() : string { return \"-\"; }\r\n"
      "function ZornivelPad() : bool { return false; }\r\n";
  EXPECT_EQ(slurp(root() / kScriptPath), expected);

  // The stamp had no entry for the script; the run adds its hash and size, so the stamp describes
  // the bytes now on disk. The other entries and the build stay.
  Stamp stamp = *read_mod_stamp(root() / "game", "modZornivel");
  EXPECT_EQ(stamp.files.at("content/scripts/local/zornivel_config.ws"), sha256_hex(expected));
  EXPECT_EQ(stamp.sizes.at("content/scripts/local/zornivel_config.ws"), expected.size());
  EXPECT_EQ(stamp.files.at("a.txt"), "00");
  EXPECT_EQ(stamp.build, "b1");
}

// A remembered language wins even when the Polish bank is there. Without one, or with an empty
// one, the bank decides between PL and EN.
TEST_F(GameConfig, RestoresTheSpeechLanguageAndOnlyIt) {
  struct Case {
    std::optional<std::string> before;
    bool polish_bank;
    std::string_view language;
  } cases[] = {
      {"DE", true, "DE"},
      {std::nullopt, true, "PL"},
      {std::nullopt, false, "EN"},
      {"", true, "PL"},
      {"", false, "EN"},
  };
  for (const Case& c : cases) {
    // Removes the bank a previous case may have left.
    fs::remove(root() / "game/content/content0/plpc.w3speech");
    if (c.polish_bank) write("game/content/content0/plpc.w3speech", "bank");
    write_doc("user.settings", "[Localization]\r\nSpeechLanguage=UA\r\nTextLanguage=UA\r\n");
    write_doc("dx12user.settings", "[Localization]\nRequestedSpeechLanguage=UA\n");
    settings_.speech_before = c.before;
    restore_speech_files(settings_);
    const std::string lang(c.language);
    // Both speech keys are set, the missing one added at the end of the section. TextLanguage
    // stays UA and no [Scripts] section appears.
    EXPECT_EQ(slurp(doc("user.settings")), "[Localization]\r\nSpeechLanguage=" + lang +
                                               "\r\nTextLanguage=UA\r\nRequestedSpeechLanguage=" + lang + "\r\n");
    EXPECT_EQ(slurp(doc("dx12user.settings")),
              "[Localization]\nRequestedSpeechLanguage=" + lang + "\nSpeechLanguage=" + lang + "\n");
  }
}

// The mode must not stop the write, and must be the same again after both configuring and
// restoring.
TEST_F(GameConfig, KeepsTheReadOnlyModeThePlayerSetOnASettingsFile) {
  write_doc("user.settings", "[Localization]\n");
  fs::permissions(doc("user.settings"), fs::perms(0444));
  run();

  EXPECT_NE(slurp(doc("user.settings")).find("TextLanguage=UA"), std::string::npos);
  EXPECT_EQ(fs::status(doc("user.settings")).permissions(), fs::perms(0444));
  restore_speech_files(settings_);
  EXPECT_EQ(fs::status(doc("user.settings")).permissions(), fs::perms(0444));
  // Windows can refuse to delete a read-only file, so the owner's write permission is given back
  // before the temporary folder is cleaned up.
  fs::permissions(doc("user.settings"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(GameConfig, KeepsTheLinksThePlayerSetOnTheSettingsFiles) {
  // dx12user.settings links into another folder; input.settings is a relative
  // link to a file readable by its owner only.
  const fs::path saved = root() / "saved";
  write_doc("user.settings", "[Localization]\n");
  write("saved/dx12user.settings", "[Localization]\n");
  write("saved/input.settings", "[Scene]\n");
  std::error_code ec;
  fs::create_symlink(saved / "dx12user.settings", doc("dx12user.settings"), ec);
  // The relative target is resolved from the link's own folder: three steps up from
  // home/Documents/The Witcher 3 is the root. The second link is made only after the first
  // succeeds, because a success would clear the error in ec.
  if (!ec) fs::create_symlink("../../../saved/input.settings", doc("input.settings"), ec);
  // std::filesystem makes no links on Windows, nor does Wine's CreateSymbolicLinkW.
  if (ec || !fs::is_symlink(doc("input.settings"))) GTEST_SKIP() << "no file link can be made here: " << ec.message();
  fs::permissions(saved / "input.settings", fs::perms(0400));
  run();

  for (const char* name : {"dx12user.settings", "input.settings"}) {
    EXPECT_TRUE(fs::is_symlink(doc(name))) << name;
    // The backup lies beside the link, not beside the file it leads to.
    EXPECT_TRUE(fs::exists(doc(std::string(name) + ".zornivel-before"))) << name;
  }
  EXPECT_NE(slurp(saved / "dx12user.settings").find("TextLanguage=UA"), std::string::npos);
  EXPECT_NE(slurp(saved / "input.settings").find("ZornivelLike"), std::string::npos);
  EXPECT_EQ(fs::status(saved / "input.settings").permissions(), fs::perms(0400));
  // No temporary file is left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 2);

  restore_speech_files(settings_);
  EXPECT_TRUE(fs::is_symlink(doc("dx12user.settings")));
  // No language was remembered and there is no Polish bank, so EN is chosen.
  EXPECT_NE(slurp(saved / "dx12user.settings").find("SpeechLanguage=EN"), std::string::npos);
}

TEST_F(GameConfig, CarriesTheSpeechLanguageThroughTheLiveSettings) {
  stamp_voice({"content/content0/uapc.w3speech"});
  write_doc("dx12user.settings", "[Localization]\nRequestedSpeechLanguage=EN\n");
  // The state holds a copy of settings_, so what the calls remember must be read from the state.
  AppState state{nullptr, settings_, Queue{}};
  GameConfigOutcome outcome = apply_game_config(state);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(settings_snapshot(state).speech_before, "EN");
  // The live record and config.json must agree, or the language to go back to would be lost at the
  // next start.
  EXPECT_EQ(read_settings(slurp(config_path())).speech_before, "EN");
  EXPECT_EQ(slurp(doc("dx12user.settings")),
            "[Localization]\nRequestedSpeechLanguage=UA\nSpeechLanguage=UA\nRequestedTextLanguage=UA\n"
            "TextLanguage=UA\n[Scripts]\nDebugScriptsForceFlush=true\n");

  // Only the two speech lines change back; the text language and the script flush stay as
  // configured.
  restore_speech_language(state);
  EXPECT_EQ(slurp(doc("dx12user.settings")),
            "[Localization]\nRequestedSpeechLanguage=EN\nSpeechLanguage=EN\nRequestedTextLanguage=UA\n"
            "TextLanguage=UA\n[Scripts]\nDebugScriptsForceFlush=true\n");
  // Forgotten in memory and on disk, so the next change to UA reads the game's language afresh.
  EXPECT_EQ(settings_snapshot(state).speech_before, std::nullopt);
  EXPECT_EQ(read_settings(slurp(config_path())).speech_before, std::nullopt);

  settings_.key_like = "IK_?";
  AppState refused{nullptr, settings_, Queue{}};
  EXPECT_EQ(apply_game_config(refused).error(), "Невідома клавіша");
}

// The file name must match exactly, in the same letter case, in whatever folder: UAPC and the
// shorter apc.w3speech do not count.
TEST_F(GameConfig, FindsTheUkrainianVoiceBankAmongTheStampsLinks) {
  struct Case {
    std::vector<std::string> links;
    bool ua;
  } cases[] = {
      {{"content/content0/uapc.w3speech"}, true},
      {{"x.txt", "uapc.w3speech"}, true},
      {{"content/UAPC.w3speech"}, false},
      {{"apc.w3speech"}, false},
      {{}, false},
  };
  // Must come before the loop: here there is no stamp at all, which counts as no link.
  EXPECT_FALSE(has_ua_speech_link(root() / "game"));
  for (const Case& c : cases) {
    stamp_voice(c.links);
    // The empty case has no first link to show, hence the check before links[0].
    EXPECT_EQ(has_ua_speech_link(root() / "game"), c.ua) << (c.links.empty() ? "" : c.links[0]);
  }
}

// Names are compared with letter case: IK_equals has no alias, and zornivellike is no vote action.
// A label is the key without `IK_`, except for + and -; a name without that prefix is shown as it
// is.
TEST(GameKeys, NamesAliasesLabelsAndVoteLines) {
  EXPECT_EQ(key_aliases("IK_Equals"), (std::vector<std::string>{"IK_Equals", "IK_NumPlus"}));
  EXPECT_EQ(key_aliases("IK_Minus"), (std::vector<std::string>{"IK_Minus", "IK_NumMinus"}));
  EXPECT_EQ(key_aliases("IK_equals"), std::vector<std::string>{"IK_equals"});
  EXPECT_EQ(key_hint_label("IK_Equals"), "+");
  EXPECT_EQ(key_hint_label("IK_Minus"), "-");
  EXPECT_EQ(key_hint_label("IK_F5"), "F5");
  EXPECT_EQ(key_hint_label("Space"), "Space");
  EXPECT_TRUE(is_vote_binding_line("x ZornivelDislike y"));
  EXPECT_FALSE(is_vote_binding_line("IK_A=(Action=zornivellike)"));

  TextFile file = decode_text_file("[A]\nIK_A=(Action=ZornivelLike)\nkeep\nIK_B=(Action=ZornivelDislike)\n[B]\n");
  EXPECT_EQ(remove_vote_lines(file, SectionRange{0, 4}), 2u);
  EXPECT_EQ(encode_text_file(file), "[A]\nkeep\n[B]\n");
}

}  // namespace
}  // namespace zv
