/*
 * Runs the probes on files written into a temporary home, first directly and then through the
 * command dispatcher. The fixture writes into the documents folder that the code under test looks
 * up itself, so each test controls what the probes see. Besides matching rules, the tests pin the
 * difference between a missing file and one without the line, and the refusal to read oversized or
 * special files.
 */
#include "game/config_probe.h"

#include <gtest/gtest.h>

#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "game/game_commands.h"
#include "game/game_config.h"
#include "host/headless_host.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class GameFiles : public testing::TempHome {
 protected:
  void game_file(std::string_view name, std::string_view text) { write(documents() / name, text); }
  // write() takes paths under root(), so the documents folder is expressed relative to it.
  fs::path documents() const { return fs::relative(*game_documents_dir(), root()); }
};

// The key appears here in lower case, indented, without an action and without `=`. `[Other]` is no
// input context, and the second `[Scene]` is not reached because only the first section of a name
// is searched.
constexpr std::string_view kInput =
    "[Exploration]\r\n"
    "IK_NumPlus=(Action=Sprint)\r\n"
    "ik_equals=(Action=Jump,State=Duration,IdleTime=0.1)\r\n"
    "IK_Equals=(Action=ZornivelLike)\r\n"
    "[Other]\r\n"
    "IK_Equals=(Action=NotAContext)\r\n"
    "[Scene]\r\n"
    "  IK_Equals=(Action=Jump)\r\n"
    "IK_Equals=Weird  \r\n"
    "IK_Minus=(Action=Dodge)\r\n"
    "IK_Minus\r\n"
    "[Horse]\r\n"
    "IK_Minus=(Action=Spur\xFF)\r\n"
    "[Scene]\r\n"
    "IK_Minus=(Action=SecondScene)\r\n";

// For IK_Equals, Scene comes before Exploration: Jump and the action-less `IK_Equals=Weird` are
// found first, the later Jump is dropped as a repeat, and Sprint arrives through the other name
// IK_NumPlus. It does not work in reverse: IK_NumPlus lists Sprint alone.
TEST_F(GameFiles, KeyConflictsListTheGamesActionsOnTheKeyOrItsOtherName) {
  EXPECT_TRUE(key_conflicts("IK_Equals").empty()) << "no input.settings";
  game_file("input.settings", kInput);
  struct Case {
    std::string_view key;
    std::vector<std::string> actions;
  } cases[] = {
      // Contexts in the game's order, each action once, the mod's own left out.
      {"IK_Equals", {"Jump", "IK_Equals=Weird", "Sprint"}},
      {"IK_Minus", {"Dodge", "Spur\xEF\xBF\xBD"}},
      {"IK_NumPlus", {"Sprint"}},
      {"IK_F1", {}},
      {"not a key", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(key_conflicts(c.key), c.actions) << c.key;
}

TEST_F(GameFiles, OnlyPlainFilesWithinTheBoundAreRead) {
  const fs::path input = root() / documents() / "input.settings";
  // A file over the bound, though it binds the key.
  game_file("input.settings", std::string(kInput) + std::string(kMaxGameSettingsBytes, ';'));
  EXPECT_TRUE(key_conflicts("IK_Equals").empty());
#ifndef _WIN32
  // Neither a pipe without a writer nor an endless device is waited on.
  fs::remove(input);
  // A plain blocking open of this pipe would wait for a writer, so a probe that tried it would
  // hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  EXPECT_TRUE(key_conflicts("IK_Equals").empty());
  EXPECT_EQ(probe_game_config(false).keys_bound, std::nullopt);
  fs::remove(input);
  fs::create_symlink("/dev/zero", input);
  EXPECT_TRUE(key_conflicts("IK_Equals").empty());
  fs::remove(input);
  fs::create_symlink(root() / documents() / "elsewhere.settings", input);
  game_file("elsewhere.settings", kInput);  // a link to a plain file is read
  EXPECT_EQ(key_conflicts("IK_NumPlus"), std::vector<std::string>{"Sprint"});
#endif
}

// `(Action=Action=B)` gives empty text because the second mark ends the name right where it
// starts.
TEST(BindingActionName, IsTheTextAfterActionUpToItsEnd) {
  struct Case {
    std::string_view line;
    std::string_view name;
  } cases[] = {
      {"IK_A=(Action=Jump,State=Duration)", "Jump"},
      {"IK_A=(Action=Jump)", "Jump"},
      {"IK_A=(Action=Jump", "Jump"},
      {"IK_A=(Action=)", ""},
      {"IK_A=(Action=Action=B)", ""},
      {"IK_A=(X=1, Action=Run)", "Run"},
      {"  IK_A=Weird \t", "IK_A=Weird"},
  };
  for (const Case& c : cases) EXPECT_EQ(binding_action_name(c.line), c.name) << c.line;
}

TEST_F(GameFiles, KeyConflictsCommandAnswersAnArray) {
  game_file("input.settings", kInput);
  testing::HeadlessHost host;
  TaskRuntime runtime{{.workers = 1, .max_blocking = 1}};
  CommandRegistry bodies;
  register_game_commands(bodies);
  // Declared last, so it is destroyed before the host, the runtime and the registry it was built
  // with.
  App app(host, runtime, bodies);
  // Sends one call and blocks until the responder fires; the success flag and the JSON are joined
  // into one string so that a single comparison covers both.
  auto ask = [&](std::string args) {
    std::promise<std::string> answer;
    dispatch_call(app, Call{"key_conflicts", std::move(args), Responder([&](bool ok, std::string json) {
                              answer.set_value((ok ? "ok " : "error ") + json);
                            })});
    return answer.get_future().get();
  };
  EXPECT_EQ(ask(R"({"key":"IK_NumPlus"})"), R"(ok ["Sprint"])");
  EXPECT_EQ(ask(R"({"key":"IK_F1"})"), "ok []");
  EXPECT_TRUE(ask(R"({"key":1})").starts_with("error \"invalid args `key` for command `key_conflicts`"));
}

// In the second case the binding is not the gamepad's although `pad` asks for it, and a tab stands
// before the `=`, so both findings are false. In the fourth, both lines exist but outside `Scene`
// and `Scripts`. The last has an empty settings file, which counts as read: false, not unknown.
TEST_F(GameFiles, ProbeFindsTheBindingsAndTheFlushLineWithoutWriting) {
  EXPECT_EQ(probe_game_config(false), (ProbeResult{std::nullopt, std::nullopt})) << "no files: unknown";
  struct Case {
    std::string_view input;
    std::string_view dx12;
    bool pad;
    ProbeResult expected;
  } cases[] = {
      {"[Scene]\nIK_NumPlus=(Action=ZornivelLike)\n",
       "[Scripts]\nDebugScriptsForceFlush = TRUE\n",
       false,
       {true, true}},
      {"[Scene]\nIK_NumPlus=(Action=ZornivelLike)\n",
       "[Scripts]\nDebugScriptsForceFlush\t=true\n",
       true,
       {false, false}},
      {"[Scene]\nIK_Pad_DigitRight=(Action=ZornivelLike)\n",
       "[Scripts]\r\n debugscriptsforceflush=true \r\n",
       true,
       {true, true}},
      {"[Scene]\nIK_E=(Action=Jump)\n[Exploration]\nIK_E=(Action=ZornivelLike)\n",
       "[Other]\nDebugScriptsForceFlush=true\n[Scripts]\n",
       false,
       {false, false}},
      {"[Exploration]\nIK_E=(Action=ZornivelLike)\n", "", false, {false, false}},
  };
  for (const Case& c : cases) {
    game_file("input.settings", c.input);
    game_file("dx12user.settings", c.dx12);
    EXPECT_EQ(probe_game_config(c.pad), c.expected) << c.input << c.dx12;
  }
  // The case before left this file empty; removing it turns the same finding from false to
  // unknown.
  fs::remove(root() / documents() / "dx12user.settings");
  EXPECT_EQ(probe_game_config(false).script_flush, std::nullopt);
}

}  // namespace
}  // namespace zv
