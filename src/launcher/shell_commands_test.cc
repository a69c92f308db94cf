#include "launcher/shell_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "base/path_text.h"
#include "host/headless_host.h"
#include "platform/facility.h"
#include "platform/fake/credentials_fake.h"
#include "platform/fake/processes_fake.h"
#include "platform/fake/registry_fake.h"
#include "relay/site_address.h"
#include "release/catalogue.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/files.h"
#include "shell/http_client.h"
#include "support/temp_home.h"

namespace zv {
namespace {

using platform::RegistryHive;

constexpr std::string_view kRemaster = "Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії";
constexpr std::string_view kMissing = R"(У цій теці нема bin\x64_dx12\witcher3.exe)";

GameLocation at(std::string dir, std::string store, std::string status) {
  return {std::move(dir), std::move(store), std::move(status), std::nullopt};
}

TEST(GameOptions, KeepsTheFirstOfEachFolderAndDropsFoldersWithoutTheGame) {
  struct Case {
    std::string_view name;
    std::vector<GameLocation> judged;
    std::vector<GameLocation> options;
  } cases[] = {
      {"none", {}, {}},
      {"duplicate folder: the first stays",
       {at("/g", "steam", "found"), at("/g", "gog", "found")},
       {at("/g", "steam", "found")}},
#ifdef _WIN32
      {"letter case or separators differ: one folder",
       {at(R"(C:\Games\W3)", "steam", "found"), at("c:/games/w3", "gog", "found")},
       {at(R"(C:\Games\W3)", "steam", "found")}},
#else
      {"letter case differs: both stay",
       {at("/G", "steam", "found"), at("/g", "gog", "found")},
       {at("/G", "steam", "found"), at("/g", "gog", "found")}},
#endif
      {"missing dropped, remaster kept, order kept",
       {at("/a", "steam", "missing"), at("/b", "gog", "remaster"), at("/c", "epic", "found")},
       {at("/b", "gog", "remaster"), at("/c", "epic", "found")}},
      {"a missing first copy hides a later one of the same folder",
       {at("/a", "steam", "missing"), at("/a", "gog", "found")},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(game_options(c.judged), c.options) << c.name;
}

TEST(SiteRules, PathsOfTheSite) {
  struct Case {
    std::string_view path;
    bool ok;
  } cases[] = {
      {"/", true},          {"/support", true}, {"/u/Vasyl-01_x.y?tab=votes&page=2", true},
      {"", false},          {"support", false}, {"//evil.example", false},
      {"/a b", false},      {"/a#b", false},    {"/a%20b", false},
      {"/\xD0\xB6", false},  // a Cyrillic letter
      {"/\xC2\xB2", false},  // superscript two: a digit to some locales
      {"/a\\b", false},     {"/a:b", false},    {"/a@b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_site_path(c.path), c.ok) << c.path;
}

TEST(SiteRules, WorkshopIds) {
  struct Case {
    std::string_view id;
    bool ok;
  } cases[] = {
      {"1", true},
      {"12345678901234567890", true},
      {"123456789012345678901", false},
      {"", false},
      {"12a", false},
      {" 12", false},
      {"-1", false},
      {"\xD9\xA1\xD9\xA2", false},  // Arabic-Indic digits
      {"1\xC2\xB2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_workshop_id(c.id), c.ok) << c.id;
}

TEST(SiteRules, OpenableSiteAddresses) {
  struct Case {
    std::string_view address;
    bool ok;
  } cases[] = {
      {"https://zornivel.org.ua/", true},
      {"HTTPS://zornivel.org.ua/support", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.1.2.3/launcher?port=5", true},
      {"http://localhost/", true},
      {"http://[::1]:9/", true},
      {"http://zornivel.org.ua/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost:80x/", false},
      {"http://128.0.0.1/", false},
      {"https://", false},
      {"https:///etc", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)/", false},
      {"steam://url/CommunityFilePage/1", false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_site_address(c.address), c.ok) << c.address;
  EXPECT_EQ(site_base_url("https://zornivel.org.ua///"), "https://zornivel.org.ua");
}

// Counts the reads of the machine's install records, which only the
// installation detection makes.
class CountingRegistry final : public platform::Registry {
 public:
  std::optional<std::string> read_string(RegistryHive hive, std::string_view key, std::string_view value) override {
    if (hive == RegistryHive::local_machine) ++reads;
    return values.read_string(hive, key, value);
  }
  platform::FakeRegistry values;
  int reads = 0;
};

class ShellCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    set_env("ProgramData", (root() / "ProgramData").string());
    registry_.values.set_string(RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath",
                                (root() / "Steam").string());
    write("Steam/steamapps/appmanifest_292030.acf", "\"AppState\"\n{\n\t\"installdir\"\t\t\"The Witcher 3\"\n}\n");
    write("Steam/steamapps/common/The Witcher 3/bin/x64_dx12/witcher3.exe", "MZ");
    register_shell_commands(bodies_);
    auto http = HttpClient::create({});
    ASSERT_TRUE(http);
    app_ = std::make_unique<App>(host_, runtime_, bodies_);
    app_->manage(std::make_unique<AppState>(*http, default_settings(), Queue{}));
  }

  fs::path steam_game() const { return (root() / "Steam/steamapps/common/The Witcher 3").make_preferred(); }
  void gog_records(const fs::path& dir) {
    registry_.values.set_string(RegistryHive::local_machine, R"(SOFTWARE\WOW6432Node\GOG.com\Games\1207664663)", "path",
                                dir.string());
  }
  AppState& state() { return app_->state(); }

  // The command's answer, also from the runtime: its JSON text, or the error
  // text in quotes.
  std::string call(std::string command, std::string args = "{}") {
    auto answer = std::make_shared<std::promise<std::string>>();
    dispatch_call(*app_, Call{std::move(command), std::move(args), Responder([answer](bool ok, std::string json) {
                                answer->set_value(ok ? json : "error " + json);
                              })});
    return answer->get_future().get();
  }
  json::Document call_json(std::string command, std::string args = "{}") {
    return json::Document::parse(call(std::move(command), std::move(args)));
  }

  CountingRegistry registry_;
  platform::ScopedFacility<platform::Registry> use_registry_{registry_};
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> use_processes_{processes_};
  platform::FakeCredentialStore credentials_;
  platform::ScopedFacility<platform::CredentialStore> use_credentials_{credentials_};
  testing::HeadlessHost host_;
  CommandRegistry bodies_;
  TaskRuntime runtime_{{.workers = 1, .max_blocking = 2}};
  std::unique_ptr<App> app_;
};

TEST_F(ShellCommands, TheStateViewOfAFirstStart) {
  write("Remaster/bin/x64/witcher3.exe", "MZ");
  gog_records(steam_game());  // the same folder again: one option, Steam's
  registry_.values.set_string(RegistryHive::local_machine, R"(SOFTWARE\WOW6432Node\GOG.com\Games\1495134320)", "path",
                              (root() / "Remaster").string());
  json::Document view = call_json("get_state");
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "settings", "game", "game_confirmed", "game_options",
                                            "components", "user", "relay", "bg", "channel"}));
  EXPECT_EQ(view["version"], launcher_version());
  EXPECT_EQ(view["settings"], settings_record_to_json(settings_view(default_settings())));
  EXPECT_EQ(view["game"].dump(), R"({"dir":null,"store":"unknown","status":"missing","message":null})");
  EXPECT_EQ(view["game_confirmed"], false);
  json::Document options = json::Document::array();
  options.push_back(game_location_to_json(judge_game_dir(steam_game(), "steam")));
  options.push_back(game_location_to_json({(root() / "Remaster").string(), "gog", "remaster", std::string(kRemaster)}));
  EXPECT_EQ(view["game_options"], options);
  EXPECT_EQ(view["components"], json::Document::array()) << "no game folder yet";
  EXPECT_TRUE(view["user"].is_null());
  EXPECT_EQ(view["relay"], serialize_relay_status(state().relay.copy())) << "the fresh status is held";
  EXPECT_EQ(view["bg"].dump(), R"({"state":"idle","version":null,"error":null})");
  EXPECT_EQ(view["channel"], "beta");
  EXPECT_TRUE(host_.events().empty()) << "no event is sent";
}

TEST_F(ShellCommands, AConfirmedFolderReadsNoStoreRecordAndAStorelessFolderIsJudgedUnknown) {
  change_settings(state(), [&](PersistedSettings& s) {
    s.game_dir = steam_game().string();
    s.game_confirmed = true;
    s.user = User{"Оксана", std::nullopt, "oksana"};
  });
  registry_.reads = 0;
  json::Document view = call_json("get_state");
  EXPECT_EQ(registry_.reads, 0);
  EXPECT_EQ(view["game_options"], json::Document::array());
  EXPECT_EQ(view["game"], game_location_to_json(judge_game_dir(steam_game(), "unknown")));
  EXPECT_EQ(view["user"].dump(), R"({"name":"Оксана","avatar":null,"handle":"oksana"})");
  EXPECT_EQ(view["components"].size(), 2u);
}

TEST_F(ShellCommands, SetGameDirConfirmsOnlyAFolderHoldingTheGame) {
  write("Remaster/bin/x64/witcher3.exe", "MZ");
  fs::create_directories(root() / "Empty");
  write("Gog/bin/x64_dx12/witcher3.exe", "MZ");
  write("Gog/goggame-1207664663.info", "{}");
  const fs::path cyrillic = root() / u8"Ігри" / "Gog";
  fs::create_directories(cyrillic.parent_path());
  fs::copy(root() / "Gog", cyrillic, fs::copy_options::recursive);
  struct Case {
    fs::path dir;
    std::string store, status;
    std::optional<std::string_view> message;
    bool stored;
  } cases[] = {
      {root() / "Remaster", "unknown", "remaster", kRemaster, false},
      {root() / "Empty", "unknown", "missing", kMissing, false},
      {root() / "Gog", "gog", "found", std::nullopt, true},
      {cyrillic, "gog", "found", std::nullopt, true},  // the page's UTF-8 names it on every system
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const PersistedSettings before = settings_snapshot(state());
    const std::size_t files_before =
        std::distance(fs::recursive_directory_iterator(c.dir), fs::recursive_directory_iterator());
    json::Document args = {{"path", path_text(c.dir)}};
    json::Document location = call_json("set_game_dir", args.dump());
    EXPECT_EQ(location["dir"], path_text(c.dir));
    EXPECT_EQ(location["store"], c.store);
    EXPECT_EQ(location["status"], c.status);
    EXPECT_EQ(location["message"], c.message ? json::Document(*c.message) : json::Document(nullptr));
    PersistedSettings after = settings_snapshot(state());
    if (c.stored) {
      EXPECT_EQ(after.game_dir, path_text(c.dir));
      EXPECT_EQ(after.store, c.store);
      EXPECT_TRUE(after.game_confirmed);
      EXPECT_EQ(read_settings(slurp(config_path())), after);
      EXPECT_TRUE(fs::is_regular_file(c.dir / u8"Веларин.lnk")) << "the launcher's shortcut";
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(std::distance(fs::recursive_directory_iterator(c.dir), fs::recursive_directory_iterator()),
                files_before)
          << "nothing is written into the folder";
    }
  }
  EXPECT_EQ(call("set_game_dir", R"({"path":null})"),
            R"(error "invalid args `path` for command `set_game_dir`: invalid type: null, expected a string")");
}

TEST_F(ShellCommands, FindGameRemembersOnlyAFoundFolderAndLeavesItUnconfirmed) {
  json::Document found = call_json("find_game");
  EXPECT_EQ(found, game_location_to_json(judge_game_dir(steam_game(), "steam")));
  EXPECT_EQ(settings_snapshot(state()).game_dir, steam_game().string());
  EXPECT_EQ(settings_snapshot(state()).store, "steam");
  EXPECT_FALSE(settings_snapshot(state()).game_confirmed);

  fs::remove(steam_game() / "bin/x64_dx12/witcher3.exe");
  write("Steam/steamapps/common/The Witcher 3/bin/x64/witcher3.exe", "MZ");
  change_settings(state(), [](PersistedSettings& s) { s.game_dir = "/kept"; });
  EXPECT_EQ(call_json("find_game")["status"], "remaster");
  EXPECT_EQ(settings_snapshot(state()).game_dir, "/kept");
}

TEST_F(ShellCommands, ComponentSwitchesAndAcknowledgementsAreStored) {
  change_settings(state(), [&](PersistedSettings& s) { s.game_dir = steam_game().string(); });
  json::Document list = call_json("set_component", R"({"id":"video","on":false,"s":1,"x":2})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["wish"], false);
  EXPECT_EQ(call_json("set_component", R"({"id":"nothing","on":true})"), list) << "an unknown id changes no row";
  EXPECT_EQ(settings_snapshot(state()).components,
            (std::map<std::string, bool>{{"nothing", true}, {"video", false}, {"voice", true}}));
  EXPECT_EQ(call_json("components"), list);

  for (std::string_view kind : {"vortex", "workshop", "vortex", "Vortex", "other"}) {
    json::Document args = {{"id", "voice"}, {"kind", kind}};
    EXPECT_EQ(call_json("acknowledge", args.dump()), list);
  }
  EXPECT_EQ(settings_snapshot(state()).acks,
            (std::map<std::string, std::vector<std::string>>{{"voice", {"vortex", "workshop"}}}));
  EXPECT_EQ(read_settings(slurp(config_path())), settings_snapshot(state()));
}

TEST_F(ShellCommands, ConfigureGameAnswersItsWarningsOrItsError) {
  change_settings(state(), [&](PersistedSettings& s) { s.game_dir = steam_game().string(); });
  json::Document warnings = call_json("configure_game");
  ASSERT_TRUE(warnings.is_array());
  ASSERT_EQ(warnings.size(), 1u) << warnings.dump();  // no Documents folder of the game
  change_settings(state(), [&](PersistedSettings& s) { s.key_like = "Q"; });
  EXPECT_EQ(call("configure_game"), R"(error "Невідома клавіша")");
}

TEST_F(ShellCommands, OpenersOpenOnlyWhatTheirRulesAllow) {
  struct Case {
    std::string command, args, site_url;
    std::string answer;
    std::optional<std::string> opened;
  } cases[] = {
      {"open_site", R"({"path":"/"})", "https://zornivel.org.ua/", "null", "https://zornivel.org.ua/"},
      {"open_site", R"({"path":"/support?x=1"})", "https://zornivel.org.ua", "null",
       "https://zornivel.org.ua/support?x=1"},
      {"open_site", R"({"path":"/a b"})", "https://zornivel.org.ua", R"(error "bad path")", std::nullopt},
      {"open_site", R"({"path":"/"})", "http://zornivel.org.ua", R"(error "bad path")", std::nullopt},
      {"open_site", R"({"path":"/"})", "file:///home", R"(error "bad path")", std::nullopt},
      {"open_site", R"({"path":"/pair"})", "http://127.0.0.1:4000/", "null", "http://127.0.0.1:4000/pair"},
      {"open_workshop", R"({"id":"12345678901234567890"})", "", "null",
       "steam://url/CommunityFilePage/12345678901234567890"},
      {"open_workshop", R"({"id":"12x"})", "", R"(error "bad id")", std::nullopt},
      {"start_pairing", "{}", "", R"(error "Command start_pairing not found")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args + " " + c.site_url);
    change_settings(state(), [&](PersistedSettings& s) { s.site_url = c.site_url; });
    const std::size_t before = host_.operations().size();
    EXPECT_EQ(call(c.command, c.args), c.answer);
    const std::vector<std::string> all = host_.operations();
    std::vector<std::string> ops(all.begin() + before, all.end());
    EXPECT_EQ(ops, c.opened ? std::vector<std::string>{"open_address " + *c.opened} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zv
