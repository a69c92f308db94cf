/*
 * Runs the shortcut code against real files under a temporary root, from the byte search up to the
 * page's command. The fixture lays out two editions of the game and points the public desktop into
 * that root; a second fixture adds an app and calls `fix_shortcuts` through the dispatcher. Write
 * failures are provoked with folders placed where a temporary file has to go. The player's
 * messages are compared word for word, so a change of wording must be made here as well.
 */
#include "game/shortcut.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "base/os_error.h"
#include "game/shell_link.h"
#include "game/game_commands.h"
#include "host/headless_host.h"
#include "platform/child_run.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "support/link_reader.h"
#include "support/temp_home.h"

namespace zv {
namespace {

TEST(ShortcutBytes, ContainIgnoringAsciiCaseInBothEncodings) {
  using namespace std::string_literals;
  // The digit 3 is written \x33 because \0 followed by a plain 3 would be read as the one octal
  // escape \03. The `s` suffix keeps the zero bytes that would otherwise end the string. The fifth
  // case has an additional zero unit between `3` and the dot; the sixth puts a Cyrillic letter
  // there in UTF-8.
  struct Case {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"C:\\Games\\bin\\WITCHER3.EXE\0", true},
      {"\x01W\0i\0t\0C\0h\0E\0r\0\x33\0.\0e\0x\0e\0"s, true},  // UTF-16LE at an odd offset
      {"w\0i\0t\0c\0h\0e\0r\0\x33\0.\0e\0x\0e"s, false},       // the last unit's zero byte missing
      {"witcher3.ex", false},
      {"w\0i\0t\0c\0h\0e\0r\0\x33\0\0\0.\0e\0x\0e\0"s, false},
      {"witcher3\xD0\xB0.exe", false},
      {"", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(bytes_contain_ci(cases[i].bytes, "witcher3.exe"), cases[i].expected) << "case " << i;
  }
}

TEST(ShortcutBytes, ClassifyTheGamesShortcuts) {
  EXPECT_EQ(classify_shortcut("notepad.exe -debugscripts"), std::nullopt);
  // The older edition's folder name `x64` must not pass for `x64_dx12`, of which it is the
  // beginning.
  std::optional<ShortcutClass> old = classify_shortcut(R"(bin\x64\Witcher3.exe -DebugScripts)");
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->passes_option);
  EXPECT_FALSE(old->current_edition);
  std::optional<ShortcutClass> current = classify_shortcut(R"(BIN\X64_DX12\witcher3.exe)");
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->passes_option);
  EXPECT_TRUE(current->current_edition);
}

class DesktopShortcuts : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Keeps the public desktop inside the temporary root instead of the machine's real one.
    set_env("PUBLIC", (root() / "public").string());
    // Empty files are enough: game_shortcut_bytes asks only whether its target is a regular file.
    write("game/bin/x64_dx12/witcher3.exe", "");
    write("game/bin/x64/witcher3.exe", "");
  }
  fs::path game() const { return root() / "game"; }
  fs::path desktop() const { return root() / "home/Desktop"; }
  fs::path public_desktop() const { return root() / "public/Desktop"; }
  fs::path exe(std::string_view edition) const { return game() / "bin" / edition / "witcher3.exe"; }

  // A link to the game's executable of that edition with those arguments.
  fs::path game_link(const fs::path& at, std::string_view edition, std::string arguments) const {
    Result<std::string> bytes =
        write_shell_link({exe(edition).string(), std::move(arguments), exe(edition).parent_path().string(), ""});
    return write(fs::relative(at, root()), *bytes);
  }
  static ShellLink read_link(const fs::path& path) {
    std::optional<ShellLink> link = read_shell_link(slurp(path));
    // Bytes that are no link give an empty one, so a comparison fails without dereferencing
    // nothing.
    return link.value_or(ShellLink{});
  }
};

// Of six entries two need the fix and one is good: `Old.LNK` shows that neither extension nor
// option depends on case. The others drop out by extension, by contents and for being a folder.
TEST_F(DesktopShortcuts, ScanCountsTheGamesShortcutsOnBothDesktops) {
  game_link(desktop() / "Witcher.lnk", "x64_dx12", "");
  game_link(desktop() / "Old.LNK", "x64", "-DebugScripts");
  game_link(public_desktop() / "Public.lnk", "x64_dx12", "");
  game_link(desktop() / "Not a link.txt", "x64_dx12", "");
  write("home/Desktop/Other.lnk", "notepad.exe");
  fs::create_directories(desktop() / "Folder.lnk");

  DesktopShortcutScan scan = scan_desktop_shortcuts();
  std::vector<fs::path> expected{desktop() / "Witcher.lnk", public_desktop() / "Public.lnk"};
  // Directory order is unspecified; sorted, `home` comes before `public`.
  std::sort(scan.to_fix.begin(), scan.to_fix.end());
  EXPECT_EQ(scan.to_fix, expected);
  EXPECT_EQ(scan.ok, 1u);

  set_env("PUBLIC", std::nullopt);
  EXPECT_EQ(scan_desktop_shortcuts().to_fix, std::vector<fs::path>{desktop() / "Witcher.lnk"});
}

TEST_F(DesktopShortcuts, FilesOfOneMebibyteOrMoreAreSkippedUnread) {
  const std::string game = "witcher3.exe";
  // Both files name the game, so size alone separates them: 12 bytes and 1048563 spaces make
  // 1048575, one below the limit; the second file has exactly 1048576.
  write("home/Desktop/under.lnk", game + std::string(kShortcutSizeLimit - 1 - game.size(), ' '));
  write("home/Desktop/at.lnk", game + std::string(kShortcutSizeLimit - game.size(), ' '));
  EXPECT_EQ(scan_desktop_shortcuts().to_fix, std::vector<fs::path>{desktop() / "under.lnk"});
}

TEST_F(DesktopShortcuts, WrittenLinkStartsTheEditionWithTheOption) {
  struct Case {
    bool current_edition;
    bool old_exe_present;
    std::string_view expected_edition;
  } cases[] = {{true, true, "x64_dx12"}, {false, true, "x64"}, {false, false, "x64_dx12"}};
  for (const Case& c : cases) {
    // The removed executable is not put back, so this case has to stay the last.
    if (!c.old_exe_present) fs::remove(game() / "bin/x64/witcher3.exe");
    const fs::path path = desktop() / "game.lnk";
    fs::create_directories(desktop());
    ASSERT_TRUE(write_game_shortcut(game(), path, c.current_edition));

    const fs::path program = exe(c.expected_edition);
    const ShellLink written{program.string(), "-debugscripts", program.parent_path().string(), program.string()};
    EXPECT_EQ(testing::read_link_apart(path), testing::as_read_apart(written));

    // The written link must pass the scan's own test, or the next repair would rewrite it once
    // more.
    std::optional<ShortcutClass> kind = classify_shortcut(slurp(path));
    ASSERT_TRUE(kind);
    EXPECT_TRUE(kind->passes_option);
    EXPECT_EQ(kind->current_edition, c.expected_edition == "x64_dx12");
  }
}

TEST_F(DesktopShortcuts, RepairKeepsTheEditionTheArgumentsAndABackup) {
  const fs::path old = game_link(desktop() / "Old.lnk", "x64", "-net");
  const fs::path current = game_link(public_desktop() / "Current.lnk", "x64_dx12", "");
  const std::string old_bytes = slurp(old);

  EXPECT_EQ(*fix_desktop_shortcuts(game()),
            "Ярлик гри виправлено: тепер він запускає її з -debugscripts, і голоси з гри доходитимуть.");
  EXPECT_EQ(read_link(old).target, exe("x64").string());
  EXPECT_EQ(read_link(old).arguments, "-debugscripts -net");
  EXPECT_EQ(read_link(current).target, exe("x64_dx12").string());
  EXPECT_EQ(read_link(current).arguments, "-debugscripts");
  EXPECT_EQ(slurp(desktop() / "Old.lnk.zornivel.bak"), old_bytes);

  EXPECT_EQ(*fix_desktop_shortcuts(game()), "Ярлик гри на робочому столі вже запускає її з -debugscripts.");
  EXPECT_EQ(scan_desktop_shortcuts().ok, 2u);
  // A shortcut without the option appears under the same name again; repairing it must not
  // overwrite the player's original in the backup.
  game_link(desktop() / "Old.lnk", "x64", "");
  ASSERT_TRUE(fix_desktop_shortcuts(game()));
  EXPECT_EQ(slurp(desktop() / "Old.lnk.zornivel.bak"), old_bytes) << "the first backup is kept";
}

TEST_F(DesktopShortcuts, RepairReportsByCounts) {
  // A.lnk can be fixed and B.lnk cannot, which gives fixed 1 and failed 1: a success with the
  // partial message.
  game_link(desktop() / "A.lnk", "x64_dx12", "");
  game_link(public_desktop() / "B.lnk", "x64_dx12", "");
  // Its temporary file cannot be made: the write fails, also for root.
  write("public/Desktop/B.lnk.zornivel.tmp/keep", "");
  Result<std::string> partly = fix_desktop_shortcuts(game());
  ASSERT_TRUE(partly) << partly.error();
  EXPECT_EQ(*partly, "Ярлик гри виправлено, але один не вдалося змінити: запускай гру ним або кнопкою «Грати».");
  EXPECT_TRUE(classify_shortcut(slurp(desktop() / "A.lnk"))->passes_option);

  // Now A.lnk is blocked the same way and loses the option again, so both fail and fixed stays 0,
  // which is an error. The file inside keeps the folder from being cleared by a plain remove.
  write("home/Desktop/A.lnk.zornivel.tmp/keep", "");
  game_link(desktop() / "A.lnk", "x64_dx12", "");
  Result<std::string> none = fix_desktop_shortcuts(game());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Не вдалося змінити ярлик гри: запускай гру кнопкою «Грати».");
}

// Whichever takes the lock first repairs; the other finds the shortcut good, hence a multiset of
// answers. Were the scan outside the lock, both could find it broken and report a repair.
TEST_F(DesktopShortcuts, TwoRepairsRunOneAfterTheOther) {
  game_link(desktop() / "A.lnk", "x64_dx12", "");
  auto first = std::async(std::launch::async, [&] { return fix_desktop_shortcuts(game()); });
  auto second = std::async(std::launch::async, [&] { return fix_desktop_shortcuts(game()); });
  std::multiset<std::string> answers{*first.get(), *second.get()};
  EXPECT_EQ(answers, (std::multiset<std::string>{
                         "Ярлик гри виправлено: тепер він запускає її з -debugscripts, і голоси з гри доходитимуть.",
                         "Ярлик гри на робочому столі вже запускає її з -debugscripts."}));
}

TEST_F(DesktopShortcuts, WithoutAGameShortcutOneIsMadeOnTheUsersDesktop) {
  // Without the executable's name in it this file is no game shortcut, so one is made; its name is
  // taken, which leads to `(2)`.
  write(u8"home/Desktop/Відьмак 3.lnk", "the player's own file");
  write(u8"home/Desktop/Відьмак 3.lnk.zornivel.tmp", "left behind by a crash");
  fs::create_directories(public_desktop());
  Result<std::string> made = fix_desktop_shortcuts(game());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, "На робочому столі з'явився ярлик «Відьмак 3»: запускай гру ним або кнопкою «Грати».");
  EXPECT_EQ(slurp(desktop() / u8"Відьмак 3.lnk"), "the player's own file");
  const ShellLink link = read_link(desktop() / u8"Відьмак 3 (2).lnk");
  EXPECT_EQ(link, (ShellLink{exe("x64_dx12").string(), "-debugscripts", exe("x64_dx12").parent_path().string(),
                             exe("x64_dx12").string()}));
  EXPECT_TRUE(fs::is_empty(public_desktop()));
  EXPECT_EQ(scan_desktop_shortcuts().ok, 1u);
}

TEST_F(DesktopShortcuts, AShortcutThatCannotBeMadeAnswersTheWritersError) {
  // A folder stands where the temporary file goes. That error is not file_exists, so no further
  // name is tried.
  fs::create_directories(desktop() / u8"Відьмак 3.lnk.zornivel.tmp");
  Result<std::string> made = fix_desktop_shortcuts(game());
  ASSERT_FALSE(made);
#ifdef _WIN32
  // Windows opens no folder as a file: ERROR_ACCESS_DENIED, in the system's words.
  EXPECT_EQ(made.error(), "io: " + os_error_text({5, std::system_category()}));
#else
  EXPECT_EQ(made.error(), "io: Is a directory (os error 21)");
#endif
  EXPECT_FALSE(fs::exists(desktop() / u8"Відьмак 3.lnk"));
}

TEST_F(DesktopShortcuts, WithoutADesktopNothingIsMade) {
  // No Desktop folder has been made here, and the repair does not create one.
  Result<std::string> missing = fix_desktop_shortcuts(game());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Не знайшов робочого столу");

  set_env("XDG_DESKTOP_DIR", std::nullopt);
  set_env("HOME", std::nullopt);
  Result<std::string> unresolved = fix_desktop_shortcuts(game());
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Не знайшов робочого столу");
}

TEST_F(DesktopShortcuts, LauncherShortcutIsMadeOnceAndNeverReplaced) {
  ensure_launcher_shortcut(game());
  const fs::path program = *platform::own_executable_path();
  const ShellLink link = read_link(game() / u8"Веларин.lnk");
  EXPECT_EQ(link, (ShellLink{program.string(), "", program.parent_path().string(), ""}));

  write(u8"other/Веларин.lnk", "mine");
  fs::create_directories(root() / u8"folder/Веларин.lnk");
  ensure_launcher_shortcut(root() / "other");
  ensure_launcher_shortcut(root() / "folder");
  EXPECT_EQ(slurp(root() / u8"other/Веларин.lnk"), "mine");
  EXPECT_TRUE(fs::is_directory(root() / u8"folder/Веларин.lnk"));
}

class FixShortcutsCommand : public DesktopShortcuts {
 protected:
  void SetUp() override {
    DesktopShortcuts::SetUp();
    register_game_commands(bodies);
    app.manage(std::make_unique<AppState>(nullptr, default_settings(), Queue{}));
  }
  // Blocks until the responder has run, which keeps the promise it refers to alive, whatever
  // thread the command runs on. The answer is read as a JSON string in success and failure alike.
  std::pair<bool, std::string> call() {
    std::promise<std::pair<bool, std::string>> answer;
    dispatch_call(app, Call{"fix_shortcuts", "{}", Responder([&](bool ok, std::string json) {
                              answer.set_value({ok, json::Document::parse(json).get<std::string>()});
                            })});
    return answer.get_future().get();
  }

  testing::HeadlessHost host;
  CommandRegistry bodies;
  TaskRuntime runtime{{.workers = 2, .max_blocking = 4}};
  // App is built from the members above it, so it stays last: members are made in this order and
  // destroyed in reverse.
  App app{host, runtime, bodies};
};

TEST_F(FixShortcutsCommand, NeedsTheGameFolderFirst) {
  game_link(desktop() / "A.lnk", "x64_dx12", "");
  const std::string before = slurp(desktop() / "A.lnk");
  EXPECT_EQ(call(), std::pair(false, std::string("Спершу вкажи теку з грою")));
  EXPECT_EQ(slurp(desktop() / "A.lnk"), before);

  // The lock is a temporary that ends with this statement, so the command can read the settings.
  app.state().settings.lock()->game_dir = game().string();
  EXPECT_EQ(call(), std::pair(true, std::string("Ярлик гри виправлено: тепер він запускає її з -debugscripts, і "
                                                "голоси з гри доходитимуть.")));
}

}  // namespace
}  // namespace zv
