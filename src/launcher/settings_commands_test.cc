#include "launcher/settings_commands.h"

#include <gtest/gtest.h>

#include "game/game_config.h"
#include "host/headless_host.h"
#include "install/verify.h"
#include "json/writer.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "shell/http_client.h"
#include "release/stamp.h"
#include "shell/vote_queue.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using Ops = std::vector<std::string>;

constexpr std::string_view kRecord =
    R"({"game_dir":null,"key_like":"IK_Equals","key_dislike":"IK_Minus","hints":true,"pad":true,)"
    R"("voting":true,"autostart":true,"tray":true,"stats":true,"auto_update":true})";

Settings read_text(std::string_view text) {
  json::Reader in(text);
  return read_settings_record(in);
}

TEST(SettingsRecord, ReadsTheTenFieldsAndReportsTypesBeforeMissingFields) {
  Settings defaults = settings_view(default_settings());
  struct Case {
    std::string_view text;
    std::string error;  // empty: read
    Settings expected{};
  } cases[] = {
      {kRecord, "", defaults},
      {R"({"key_like":"IK_L","key_dislike":"IK_0","hints":false,"voting":false,"autostart":false,)"
       R"("tray":false,"stats":false,"auto_update":false,"extra":[1,{"x":2}],"game_dir":"/g"})",
       "",
       {"/g", "IK_L", "IK_0", false, true, false, false, false, false, false}},
      {R"({"key_like":"IK_L","key_dislike":"IK_0","hints":true,"voting":true,"autostart":true,"tray":true,)"
       R"("auto_update":true})",
       "missing field `stats`"},
      {R"({"key_dislike":"IK_0","hints":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"key_like":null,"key_dislike":"IK_0"})", "invalid type: null, expected a string"},
      {R"({"pad":true})", "missing field `key_like`"},
      {R"({"key_like":"IK_L","key_dislike":"IK_0","hints":true,"voting":true,"autostart":true,"tray":true,)"
       R"("stats":true,"auto_update":true,"pad":null})",
       "invalid type: null, expected a boolean"},
      {"7", "invalid type: integer `7`, expected struct Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Settings read = read_text(c.text);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(read, c.expected);
    } catch (const json::Error& e) {
      EXPECT_EQ(e.description(), c.error);
    }
  }
  EXPECT_EQ(json::compact(settings_record_to_json(defaults)), kRecord);
}

TEST(SettingsEffects, EachChangedFieldReachesWhatItShould) {
  struct Case {
    std::string_view field;
    void (*change)(PersistedSettings&);
    SettingsEffects effects;
  } cases[] = {
      {"nothing", [](PersistedSettings&) {}, {}},
      {"autostart off", [](PersistedSettings& s) { s.autostart = false; }, {false, false, false}},
      {"key_like", [](PersistedSettings& s) { s.key_like = "IK_L"; }, {std::nullopt, false, true}},
      {"key_dislike", [](PersistedSettings& s) { s.key_dislike = "IK_L"; }, {std::nullopt, false, true}},
      {"hints", [](PersistedSettings& s) { s.hints = false; }, {std::nullopt, false, true}},
      {"pad", [](PersistedSettings& s) { s.pad = false; }, {std::nullopt, false, true}},
      {"voting off", [](PersistedSettings& s) { s.voting = false; }, {std::nullopt, true, true}},
      {"tray", [](PersistedSettings& s) { s.tray = false; }, {}},
      {"stats", [](PersistedSettings& s) { s.stats = false; }, {}},
      {"auto_update", [](PersistedSettings& s) { s.auto_update = false; }, {}},
      {"game_dir", [](PersistedSettings& s) { s.game_dir = "/elsewhere"; }, {}},
  };
  for (const Case& c : cases) {
    PersistedSettings after = default_settings();
    c.change(after);
    EXPECT_EQ(settings_effects(default_settings(), after), c.effects) << c.field;
  }
  PersistedSettings off = default_settings();
  off.voting = false;
  off.autostart = false;
  PersistedSettings on = default_settings();
  EXPECT_EQ(settings_effects(off, on), (SettingsEffects{true, false, true})) << "voting and autostart back on";
}

// A game folder with the voice mod, the game's input.settings and a shell
// that records the start-with-session entry.
class SaveSettings : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    write("game/bin/x64_dx12/witcher3.exe", "MZ");
    fs::create_directories(root() / "game/mods/modZornivel");
    reset_game_files();
    PersistedSettings settings = default_settings();
    settings.game_dir = (root() / "game").string();
    settings.game_confirmed = true;
    queue_.votes.push_back({"line-1", "up", "1.0", "2025-01-01T00:00:00Z"});
    queue_.heard["line-2"] = 3;
    queue_.sent["line-3"] = "down";
    auto http = HttpClient::create({});
    ASSERT_TRUE(http);
    app_ = std::make_unique<App>(host_, runtime_, bodies_);
    app_->manage(std::make_unique<AppState>(*http, settings, queue_));
  }

  void reset_game_files() {
    write(kInput, kInputText);
    write(kUser, "");
  }
  // The game's configuration writes the speech language into user.settings.
  bool game_configured() const { return !slurp(root() / kUser).empty(); }
  AppState& state() { return app_->state(); }
  Result<SaveResult> save(const Settings& wanted) { return save_settings(*app_, state(), wanted); }
  Settings current() { return settings_view(settings_snapshot(state())); }

  static constexpr std::string_view kInput = "home/Documents/The Witcher 3/input.settings";
  static constexpr std::string_view kInputText = "[Exploration]\r\nIK_W=(Action=MoveForward)\r\n";
  static constexpr std::string_view kUser = "home/Documents/The Witcher 3/user.settings";
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> use_processes_{processes_};
  platform::FakeCredentialStore credentials_;
  platform::ScopedFacility<platform::CredentialStore> use_credentials_{credentials_};
  testing::HeadlessHost host_;
  CommandRegistry bodies_;
  TaskRuntime runtime_{{.workers = 1, .max_blocking = 2}};
  Queue queue_;
  std::unique_ptr<App> app_;
};

TEST_F(SaveSettings, ChangesReachTheEntryTheQueueAndTheGameOnlyWhenTheyChanged) {
  struct Case {
    std::string_view name;
    void (*change)(Settings&);
    Ops ops;
    bool queue_cleared;
    bool configured;
  } cases[] = {
      {"autostart off", [](Settings& s) { s.autostart = false; }, {"disable_autostart"}, false, false},
      {"autostart on", [](Settings& s) { s.autostart = true; }, {"enable_autostart"}, false, false},
      {"tray, stats, auto_update", [](Settings& s) { s.tray = s.stats = s.auto_update = false; }, {}, false, false},
      {"hints", [](Settings& s) { s.hints = false; }, {}, false, true},
      {"keys", [](Settings& s) { s.key_like = "IK_L"; }, {}, false, true},
      {"voting off", [](Settings& s) { s.voting = false; }, {}, true, true},
      {"voting on", [](Settings& s) { s.voting = true; }, {}, false, true},
      {"the same record", [](Settings&) {}, {}, false, false},
  };
  ASSERT_TRUE(host_.enable_autostart());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_files();
    const std::size_t before = host_.operations().size();
    {
      auto queue = state().queue.lock();
      *queue = queue_;
    }
    Settings wanted = current();
    c.change(wanted);
    Result<SaveResult> saved = save(wanted);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->settings, wanted);
    EXPECT_EQ(saved->warnings, std::vector<std::string>{});
    EXPECT_EQ(read_settings(slurp(config_path())), settings_snapshot(state())) << "config.json holds the save";
    const Ops ops = host_.operations();
    EXPECT_EQ(Ops(ops.begin() + before, ops.end()), c.ops);
    Queue queue = state().queue.copy();
    EXPECT_EQ(queue.votes.empty(), c.queue_cleared);
    EXPECT_EQ(queue.heard.empty(), c.queue_cleared);
    EXPECT_EQ(queue.sent, queue_.sent) << "the rest of the queue stays";
    if (c.queue_cleared) {
      EXPECT_EQ(read_queue(slurp(queue_path())), queue);
    }
    EXPECT_EQ(game_configured(), c.configured);
  }
}

TEST_F(SaveSettings, TheGameIsLeftAloneWithoutTheVoiceModAndTheStoredFolderStays) {
  fs::remove(root() / "game/mods/modZornivel");
  Settings wanted = current();
  wanted.hints = false;
  wanted.game_dir = "/another/folder";
  Result<SaveResult> saved = save(wanted);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->settings.game_dir, (root() / "game").string());
  EXPECT_FALSE(settings_snapshot(state()).hints);
  EXPECT_FALSE(game_configured());
}

TEST_F(SaveSettings, RefusesBadKeysAndASaveThatCannotBeWrittenChangingNothing) {
  const PersistedSettings before = settings_snapshot(state());
  struct Case {
    std::string_view like, dislike;
    std::string error;
  } cases[] = {
      {"IK_Equals", "IK_Equals", "Клавіші «за» і «проти» мають бути різні"},
      {"IK_", "IK_Minus", "Невідома клавіша"},
      {"IK_\xD0\x96", "IK_Minus", "Невідома клавіша"},
      {"IK_Equals", "IK_ABCDEFGHIJKLMNOPQRSTUV", "Невідома клавіша"},
  };
  for (const Case& c : cases) {
    Settings wanted = current();
    wanted.key_like = c.like;
    wanted.key_dislike = c.dislike;
    wanted.voting = false;
    Result<SaveResult> saved = save(wanted);
    ASSERT_FALSE(saved) << c.like << " " << c.dislike;
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(config_path()));

  // A folder in the place of config.json: the rename over it fails.
  write(fs::relative(config_path(), root()) / "x", "");
  Settings wanted = current();
  wanted.voting = false;
  wanted.autostart = false;
  wanted.key_like = "IK_L";
  Result<SaveResult> saved = save(wanted);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Не вдалося зберегти налаштування: ")) << saved.error();
  EXPECT_EQ(settings_snapshot(state()), before);
  EXPECT_EQ(state().queue.copy(), queue_);
  EXPECT_TRUE(host_.operations().empty());
  EXPECT_FALSE(game_configured());
}

TEST_F(SaveSettings, AFailedGameConfigurationAnswersItsErrorAndKeepsTheSave) {
  // The mod's script configuration cannot be replaced: a folder holds the
  // place of its temporary file.
  const fs::path script = write("game/mods/modZornivel/content/scripts/local/zornivel_config.ws", "");
  fs::create_directories(atomic_temp_path(script) / "x");
  ASSERT_TRUE(host_.enable_autostart());
  Settings wanted = current();
  wanted.key_like = "IK_L";
  wanted.autostart = false;
  Result<SaveResult> saved = save(wanted);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("zornivel_config.ws"), std::string::npos) << saved.error();
  EXPECT_EQ(current(), wanted) << "the new settings stay";
  EXPECT_EQ(read_settings(slurp(config_path())).key_like, "IK_L");
  EXPECT_FALSE(host_.autostart_entry());
}

// While an install or a file check holds the mod's copies, a save keeps the
// settings but writes nothing of the game's: the holder applies the latest
// settings as it lets go.
TEST_F(SaveSettings, AChangeWhileTheCopiesAreHeldReachesTheGameWhenTheHolderLetsGo) {
  const std::vector<std::string> waits{std::string(kGameConfigWaits)};
  Settings wanted = current();
  {
    std::optional<InstallingHold> install = InstallingHold::take(state());
    ASSERT_TRUE(install);
    wanted.key_like = "IK_L";
    Result<SaveResult> saved = save(wanted);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->warnings, waits);
    EXPECT_EQ(read_settings(slurp(config_path())).key_like, "IK_L") << "the save itself is kept";
    wanted.key_like = "IK_K";
    ASSERT_TRUE(save(wanted));
    EXPECT_FALSE(game_configured()) << "nothing of the game's is written while the copies are held";
  }
  EXPECT_FALSE(state().installing);
  EXPECT_TRUE(game_configured()) << "the holder applies the configuration as it lets go";
  const std::string input = slurp(root() / kInput);
  EXPECT_NE(input.find("IK_K=(Action=ZornivelLike)"), std::string::npos) << "the latest settings count";
  EXPECT_EQ(input.find("IK_L="), std::string::npos);

  // A file check holds the copies too: a key changed while it hashes reaches
  // the game once it ends.
  reset_game_files();
  Stamp voice;
  voice.component = "voice";
  voice.version = "1.0";
  ASSERT_FALSE(write_stamp(root() / "game/mods/modZornivel", voice));
  wanted.key_like = "IK_J";
  std::optional<Result<SaveResult>> during;
  const int listener = host_.subscribe([&](const testing::HeadlessHost::Event& event) {
    if (event.name == "install-progress" && !during) during = save(wanted);
  });
  Result<VerifyResult> verified = verify_mod(*app_, state());
  host_.unsubscribe(listener);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_TRUE(during && *during);
  EXPECT_EQ((*during)->warnings, waits);
  EXPECT_NE(slurp(root() / kInput).find("IK_J=(Action=ZornivelLike)"), std::string::npos);

  // Free copies: the save applies the configuration itself.
  reset_game_files();
  wanted.key_like = "IK_H";
  Result<SaveResult> saved = save(wanted);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->warnings, std::vector<std::string>{});
  EXPECT_NE(slurp(root() / kInput).find("IK_H=(Action=ZornivelLike)"), std::string::npos);
}

TEST_F(SaveSettings, TheCommandReadsItsRecordThroughTheDispatcher) {
  register_settings_commands(bodies_);
  struct Case {
    std::string args;
    bool success;
    std::string answer;
  } cases[] = {
      {R"({"settings":)" + std::string(kRecord) + "}", true,
       R"({"settings":{"game_dir":)" + json::compact(json::Document((root() / "game").string())) +
           R"(,"key_like":"IK_Equals","key_dislike":"IK_Minus","hints":true,"pad":true,"voting":true,)"
           R"("autostart":true,"tray":true,"stats":true,"auto_update":true},"warnings":[]})"},
      {R"({"settings":{"key_like":"IK_L"}})", false,
       R"("invalid args `settings` for command `save_settings`: missing field `key_dislike`")"},
  };
  for (const Case& c : cases) {
    bool success = false;
    std::string answer;
    dispatch_call(*app_, Call{"save_settings", c.args, Responder([&](bool ok, std::string json) {
                                success = ok;
                                answer = std::move(json);
                              })});
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
}  // namespace zv
