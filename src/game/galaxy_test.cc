/*
 * Runs the check and the update of Galaxy's launch arguments against real SQLite files below a
 * temporary ProgramData. The fixture installs a fake process list and makes the database only when
 * a test first asks for it. Tests add tasks and parameters, call the code, and read the arguments
 * back through their own connection. Another connection plays the client that holds a lock, and
 * the backup is opened as a database of its own.
 */
#include "game/galaxy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/facility.h"
#include "platform/fake/processes_fake.h"
#include "support/client_config.h"
#include "support/temp_home.h"

namespace zv {

namespace {

using Kind = GalaxyFlagCheck::Kind;

// A plain connection of the test, standing in for the GOG Galaxy client.
class Connection {
 public:
  explicit Connection(const fs::path& path) {
    if (sqlite3_open_v2(reinterpret_cast<const char*>(path.u8string().c_str()), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
    }
  }
  ~Connection() { sqlite3_close_v2(db_); }
  // A failing statement fails the test but does not stop it. The message is SQLite's allocation
  // and goes back through sqlite3_free, which accepts null.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << error << ": " << sql;
    sqlite3_free(error);
  }
  // The arguments of a play task's launch parameters (none for NULL).
  std::optional<std::string> args(int task) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT commandLineArgs FROM PlayTaskLaunchParameters WHERE playTaskId = ?", -1, &statement,
                       nullptr);
    sqlite3_bind_int(statement, 1, task);
    // Stays empty for a missing row as well as for NULL, so a test that expects none cannot tell
    // the two apart.
    std::optional<std::string> out;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ProgramData in the temporary home, a process list without GOG Galaxy, and
// the client's two tables in a real database file.
class GalaxyDatabase : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Set before galaxy_db_path is called, which builds the path from the ProgramData folder.
    set_env("ProgramData", (root() / "ProgramData").string());
    path_ = galaxy_db_path();
    backup_ = path_;
    backup_ += ".zornivel.bak";
  }
  // Makes the folder, file and tables on the first call and keeps the connection for later ones.
  // Until then the path has no file, which the test of a missing database relies on.
  Connection& db() {
    if (!db_) {
      fs::create_directories(path_.parent_path());
      db_.emplace(path_);
      db_->exec(
          "CREATE TABLE PlayTasks (id INTEGER PRIMARY KEY, gameReleaseKey TEXT, isPrimary INTEGER, name TEXT);"
          "CREATE TABLE PlayTaskLaunchParameters (playTaskId INTEGER, executablePath TEXT, commandLineArgs TEXT);");
    }
    return *db_;
  }
  void task(int id, std::string_view release, bool primary) {
    db().exec("INSERT INTO PlayTasks VALUES (" + std::to_string(id) + ", '" + std::string(release) + "', " +
              (primary ? "1" : "0") + ", 'task')");
  }
  // The text goes between the quotes as it is, so the arguments given here must hold no single
  // quote.
  void parameters(int task, std::optional<std::string> args) {
    db().exec("INSERT INTO PlayTaskLaunchParameters VALUES (" + std::to_string(task) + ", 'witcher3.exe', " +
              (args ? "'" + *args + "'" : "NULL") + ")");
  }

  fs::path path_;
  fs::path backup_;
  std::optional<Connection> db_;
  // Declared before the scope that installs it, so it outlives that scope.
  platform::FakeProcesses processes_;
  platform::ScopedFacility<platform::Processes> installed_{processes_};
};

TEST_F(GalaxyDatabase, AddsTheOptionToEveryPrimaryTaskOfTheGame) {
  struct Case {
    int task;
    std::string_view release;
    bool primary;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  // In case 5 the option is appended with its own leading space to a text that already ends in
  // one, hence the two spaces in the middle; the trim then drops only the two in front.
  const Case cases[] = {
      {1, "gog_1207664663", true, std::nullopt, "-debugscripts"},
      {2, "gog_1207664663", true, "", "-debugscripts"},
      {3, "gog_1207664663", true, "-windowed", "-windowed -debugscripts"},
      {4, "gog_1495134320", true, "-debugscripts=1", "-debugscripts=1 -debugscripts"},
      {5, "gog_1495134320", true, "  -x ", "-x  -debugscripts"},      // trimmed at the ends only
      {6, "gog_1207664663", true, "-DEBUGSCRIPTS", "-DEBUGSCRIPTS"},  // counts, letter case aside
      {7, "gog_1207664663", true, "-a -debugscripts -b", "-a -debugscripts -b"},
      {8, "gog_1207664663", false, "-windowed", "-windowed"},  // not the primary task
      {9, "gog_1", true, "-windowed", "-windowed"},            // another game
  };
  for (const Case& c : cases) {
    task(c.task, c.release, c.primary);
    parameters(c.task, c.before);
  }
  // Tasks 1 to 5 lack the word. Tasks 8 and 9 lack it too but are outside the selection, which is
  // why the check after the write can say present.
  EXPECT_EQ(check_galaxy_launch_flag(path_).kind, Kind::missing);
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::written());
  for (const Case& c : cases) EXPECT_EQ(db().args(c.task), c.after) << "task " << c.task;
  EXPECT_EQ(check_galaxy_launch_flag(path_).kind, Kind::present);

  // The backup holds the arguments from before; a second run changes nothing.
  Connection backup(backup_);
  EXPECT_EQ(backup.args(3), "-windowed");
  // The second run must stop at the check, before the backup step, so the file's time stays.
  const auto backup_time = fs::last_write_time(backup_);
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::present());
  EXPECT_EQ(fs::last_write_time(backup_), backup_time);
}

TEST_F(GalaxyDatabase, WithoutTheGamesPrimaryTaskThereIsNoClient) {
  EXPECT_EQ(check_galaxy_launch_flag(path_).kind, Kind::not_found);  // no database
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::no_client());
  EXPECT_FALSE(fs::exists(path_));  // nothing created

  // A task of the game that is not primary and a primary task of another game: neither passes both
  // conditions of the filter.
  task(1, "gog_1207664663", false);
  parameters(1, "-x");
  task(2, "gog_2", true);
  parameters(2, "-x");
  EXPECT_EQ(check_galaxy_launch_flag(path_).kind, Kind::not_found);
  // Now the task count is 1 and the parameter count 0, so the second count decides.
  task(3, "gog_1495134320", true);  // the primary task, but no launch parameters
  EXPECT_EQ(check_galaxy_launch_flag(path_).kind, Kind::not_found);
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::no_client());
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(GalaxyDatabase, UnreadableDatabasesFail) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;
  };
  // SQLite opens a file without reading its contents, so both cases get past the opening and fail
  // at the first statement, with the message about reading.
  const Case cases[] = {
      {"not a database", [&] { write(path_.lexically_relative(root()), std::string(4096, 'x')); },
       "не вдалося прочитати galaxy-2.0.db: file is not a database"},
      {"no tables", [&] { Connection(path_).exec("CREATE TABLE Other (x)"); },
       "не вдалося прочитати galaxy-2.0.db: no such table: PlayTasks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the case before must go, or CREATE TABLE would run against the bytes that are no
    // database.
    fs::remove(path_);
    fs::create_directories(path_.parent_path());
    c.make();
    const GalaxyFlagCheck check = check_galaxy_launch_flag(path_);
    EXPECT_EQ(check.kind, Kind::error);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::failed(c.message));
    EXPECT_FALSE(fs::exists(backup_));
  }
}

// Neither mode passes SQLITE_OPEN_CREATE, so both fail at the opening itself.
TEST_F(GalaxyDatabase, OpeningNeverCreatesTheFile) {
  for (bool read_only : {true, false}) {
    auto db = open_galaxy_db(root() / "absent.db", read_only);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "не вдалося відкрити galaxy-2.0.db: unable to open database file");
    EXPECT_FALSE(fs::exists(root() / "absent.db"));
  }
}

TEST_F(GalaxyDatabase, NothingIsTouchedWhileTheClientRuns) {
  task(1, "gog_1207664663", true);
  parameters(1, "-windowed");
  db_.reset();
  const std::string bytes = slurp(path_);
  processes_.running = {"GalaxyClient.exe"};
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::client_running());
  processes_.running.clear();
  processes_.outcome = platform::ProcessListing::Outcome::unavailable;  // counts as running
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::client_running());
  EXPECT_EQ(slurp(path_), bytes);
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(GalaxyDatabase, ALockedDatabaseIsWaitedForThenLeftAsItWas) {
  task(1, "gog_1207664663", true);
  parameters(1, "-windowed");
  Connection client(path_);

  // Released within the busy time-out: the write waits and goes ahead.
  client.exec("BEGIN IMMEDIATE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.exec("COMMIT");
  });
  // The held transaction blocks writers but not readers, so the check and the backup go through,
  // and BEGIN IMMEDIATE waits about 300 ms of its 5 s.
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::written());
  release.join();
  EXPECT_EQ(db().args(1), "-windowed -debugscripts");

  // Held throughout: the write gives up after the time-out.
  db().exec("UPDATE PlayTaskLaunchParameters SET commandLineArgs = '-windowed'");
  client.exec("BEGIN IMMEDIATE");
  EXPECT_EQ(apply_gog_launch_flag(),
            LaunchFlagOutcome::failed("не вдалося записати galaxy-2.0.db: database is locked"));
  client.exec("ROLLBACK");
  EXPECT_EQ(db().args(1), "-windowed");
}

TEST_F(GalaxyDatabase, TheBackupHoldsPagesStillInTheWriteAheadLog) {
  // The tables were made before the switch to WAL, so they are in the main file; with automatic
  // checkpoints off, the rows added next stay in the log. A plain copy of the main file would hold
  // the tables without the row.
  db().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  task(1, "gog_1207664663", true);
  parameters(1, "-windowed");  // the connection stays open: the rows stay in the log
  ASSERT_TRUE(fs::exists(testing::with_suffix(path_, "-wal")));
  EXPECT_EQ(apply_gog_launch_flag(), LaunchFlagOutcome::written());
  Connection backup(backup_);
  EXPECT_EQ(backup.args(1), "-windowed");
  EXPECT_EQ(db().args(1), "-windowed -debugscripts");
  // Neither the temporary copy nor a side file that SQLite put next to it may stay behind.
  for (const char* leftover :
       {".zornivel.zornivel-tmp", ".zornivel.zornivel-tmp-journal", ".zornivel.zornivel-tmp-wal"}) {
    EXPECT_FALSE(fs::exists(path_.string() + leftover)) << leftover;
  }
}

}  // namespace
}  // namespace zv
