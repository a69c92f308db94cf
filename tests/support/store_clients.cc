/*
 * Builds, below the temporary home, the files and the registry value that describe the game to
 * three store clients, with the launch option on or off. SetUp has to run first: it points the
 * fake registry and two environment variables at folders below root(), where the Steam and Epic
 * texts are then written. The Galaxy database is made by running SQL on a new file at
 * galaxy_db_path(). A store name other than "steam" or "gog" is taken as Epic.
 */
#include "support/store_clients.h"

#include <sqlite3.h>

#include "game/galaxy.h"
#include "json/writer.h"

namespace zv::testing {
namespace {

constexpr std::string_view kEpicAccount = "0123456789abcdef0123456789abcdef";

void sql(const fs::path& db_path, const std::string& statements) {
  sqlite3* db = nullptr;
  // SQLite takes file names in UTF-8 on every system, so the path goes in as its u8string bytes.
  if (sqlite3_open_v2(reinterpret_cast<const char*>(db_path.u8string().c_str()), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
    char* error = nullptr;
    if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << error;
    sqlite3_free(error);
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // A failed open can still leave a handle to release, so both branches end here; closing null
  // does nothing.
  sqlite3_close_v2(db);
}

}  // namespace

std::string steam_localconfig(std::string_view launch_options) {
  return "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         "\t\t\t\t\"apps\"\n\t\t\t\t{\n\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" +
         std::string(launch_options) + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

void StoreClientsHome::SetUp() {
  TempHome::SetUp();
  registry.set_string(platform::RegistryHive::current_user, R"(Software\Valve\Steam)", "SteamPath",
                      steam_folder().string());
  set_env("ProgramData", (root() / "ProgramData").string());
  set_env("LOCALAPPDATA", (root() / "Local").string());
}

std::string StoreClientsHome::game_dir() const { return (root() / "Games" / "Witcher 3").string(); }

fs::path StoreClientsHome::configure(std::string_view store, bool with_option) {
  const std::string args = with_option ? "-dx11 -debugscripts" : "-dx11";
  if (store == "steam") return write("Steam/userdata/1/config/localconfig.vdf", steam_localconfig(args));
  if (store == "gog") {
    const fs::path db = galaxy_db_path();
    fs::create_directories(db.parent_path());
    // A second call in one test would otherwise meet the first call's tables, and CREATE TABLE
    // would fail.
    fs::remove(db);
    sql(db,
        "CREATE TABLE PlayTasks (id INTEGER PRIMARY KEY, gameReleaseKey TEXT, isPrimary INTEGER, name TEXT);"
        "CREATE TABLE PlayTaskLaunchParameters (playTaskId INTEGER, executablePath TEXT, commandLineArgs TEXT);"
        "INSERT INTO PlayTasks VALUES (1, '" +
            std::string(kGogReleaseKeys[0]) +
            "', 1, 'play');"
            "INSERT INTO PlayTaskLaunchParameters VALUES (1, 'witcher3.exe', '" +
            args + "');");
    return db;
  }
  write(
      "ProgramData/Epic/EpicGamesLauncher/Data/Manifests/game.item",
      R"({"InstallLocation": )" + json::compact(json::Document(game_dir())) +
          R"(, "LaunchExecutable": "bin/x64_dx12/witcher3.exe", "CatalogNamespace": "ns", "CatalogItemId": "item", "AppName": "Game"})");
  std::string settings = "[" + std::string(kEpicAccount) + "_Settings]\r\n";
  // The keys join the manifest's CatalogNamespace, CatalogItemId and AppName with colons, so the
  // two texts must change together. Without the option only the section heading is written.
  if (with_option)
    settings += "ns:item:Game_AdditionalCommandsEnabled=True\r\nns:item:Game_AdditionalCommands=-debugscripts\r\n";
  return write("Local/EpicGamesLauncher/Saved/Config/WindowsEditor/GameUserSettings.ini", settings);
}

void StoreClientsHome::break_configuration(std::string_view store) {
  if (store == "steam") {
    write("Steam/userdata/1/config/localconfig.vdf", "\"UserLocalConfigStore\" \"\xFF\"");
  } else if (store == "gog") {
    const fs::path db = galaxy_db_path();
    fs::remove(db);
    write(fs::relative(db, root()), "not a database, but long enough to be read as one's first page");
  } else {
    // Leaves the manifest in place and then overwrites the settings alone with a byte that UTF-8
    // never holds.
    configure("epic", false);
    write("Local/EpicGamesLauncher/Saved/Config/WindowsEditor/GameUserSettings.ini", "[\xFF]");
  }
}

}  // namespace zv::testing
