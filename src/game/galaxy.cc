/*
 * Finds out whether GOG Galaxy starts the game with -debugscripts and adds the word to its
 * database when it does not. apply_gog_launch_flag drives this: a read-only check sorts the
 * database into four kinds, and only the missing kind, with the client closed, goes on to a backup
 * and then to add_option's transaction. Check, backup and update each open their own connections
 * through open_connection and close them on return, so no lock is carried from one step to the
 * next. The counts and the update share prepare_for_game, which binds the release keys.
 */
#include "game/galaxy.h"

#include <sqlite3.h>

#include "game/client_files.h"
#include "game/detection.h"

namespace zv {
namespace {

constexpr std::string_view kGalaxyImage = "GalaxyClient.exe";
constexpr int kBusyTimeoutMs = 5000;

// Every statement is constant text; the release keys are bound to ?1 and ?2.
constexpr const char* kCountTasks =
    "SELECT COUNT(*) FROM (SELECT id FROM PlayTasks WHERE gameReleaseKey IN (?1, ?2) AND isPrimary = 1)";
constexpr const char* kCountParameters =
    "SELECT COUNT(*) FROM PlayTaskLaunchParameters WHERE playTaskId IN "
    "(SELECT id FROM PlayTasks WHERE gameReleaseKey IN (?1, ?2) AND isPrimary = 1)";
// Counts the rows that still need the option. The added spaces make it match whole words:
// -debugscripts=1 is followed by no space after the word, so such a row counts as lacking. LIKE
// ignores ASCII letter case, so -DEBUGSCRIPTS counts as present.
constexpr const char* kCountLacking =
    "SELECT COUNT(*) FROM PlayTaskLaunchParameters WHERE playTaskId IN "
    "(SELECT id FROM PlayTasks WHERE gameReleaseKey IN (?1, ?2) AND isPrimary = 1) "
    "AND (' ' || coalesce(commandLineArgs,'') || ' ') NOT LIKE '% -debugscripts %'";
// Pads the arguments with spaces, so the word counts at either end too; NULL
// or empty arguments become exactly -debugscripts.
constexpr const char* kAddOption =
    "UPDATE PlayTaskLaunchParameters SET commandLineArgs = trim(coalesce(commandLineArgs,'') || ' -debugscripts') "
    "WHERE playTaskId IN (SELECT id FROM PlayTasks WHERE gameReleaseKey IN (?1, ?2) AND isPrimary = 1) "
    "AND (' ' || coalesce(commandLineArgs,'') || ' ') NOT LIKE '% -debugscripts %'";

// A connection, or the library's reason why there is none.
Result<GalaxyDb> open_connection(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 names on every system.
  const int opened = sqlite3_open_v2(reinterpret_cast<const char*>(path.u8string().c_str()), &raw, flags, nullptr);
  // Owned before the result is looked at: sqlite3_open_v2 usually gives a handle on failure too,
  // and it has to be closed. Without a handle the text can only come from the result code.
  GalaxyDb db(raw);
  if (opened != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return fail(sqlite3_errmsg(raw));
  return db;
}

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Prepares the statement with the release keys bound; fails with the library's text.
Result<Statement> prepare_for_game(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  Statement statement(raw);
  // Parameters are numbered from 1, so key 0 goes to ?1. A third key would need a ?3 in each
  // statement, since binding past the last parameter fails. SQLITE_STATIC lets SQLite keep the
  // pointers, which holds because the keys are literals.
  for (int i = 0; i < static_cast<int>(kGogReleaseKeys.size()); ++i) {
    const std::string_view key = kGogReleaseKeys[i];
    if (sqlite3_bind_text(raw, i + 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) != SQLITE_OK) {
      return fail(sqlite3_errmsg(db));
    }
  }
  return statement;
}

Result<sqlite3_int64> count(sqlite3* db, const char* sql) {
  auto statement = prepare_for_game(db, sql);
  if (!statement) return fail(statement.error());
  // COUNT(*) without GROUP BY gives one row even when nothing matches, so any other answer is an
  // error.
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  return sqlite3_column_int64(statement->get(), 0);
}

Status execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return {};
}

// A whole copy through SQLite's online backup, so pages still in the
// write-ahead log are part of it.
Status backup_database(const fs::path& path, const fs::path& copy) {
  auto source = open_connection(path, SQLITE_OPEN_READONLY);
  if (!source) return fail(source.error());
  auto target = open_connection(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target) return fail(target.error());
  sqlite3* raw = target->get();
  sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source->get(), "main");
  if (!backup) return fail(sqlite3_errmsg(raw));
  // -1 copies all remaining pages in one step. Finish must run whatever the step gave, to free the
  // backup object; errors are left on the target connection, so the text is read there.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) return fail(sqlite3_errmsg(raw));
  return {};
}

LaunchFlagOutcome write_failure(sqlite3* db) {
  return LaunchFlagOutcome::failed(std::string("не вдалося записати galaxy-2.0.db: ") + sqlite3_errmsg(db));
}

// The update in one immediate transaction: the write lock is taken before it.
LaunchFlagOutcome add_option(const fs::path& path) {
  auto db = open_galaxy_db(path, false);
  if (!db) return LaunchFlagOutcome::failed(db.error());
  sqlite3* raw = db->get();
  if (!execute(raw, "BEGIN IMMEDIATE")) return write_failure(raw);
  auto update = prepare_for_game(raw, kAddOption);
  if (!update || sqlite3_step(update->get()) != SQLITE_DONE) {
    // The text is taken first, since the rollback replaces the connection's last error.
    LaunchFlagOutcome failure = write_failure(raw);
    (void)execute(raw, "ROLLBACK");
    return failure;
  }
  update->reset();  // finished before the commit
  // The update skips rows that gained the word after the check, so zero means that none lacked it
  // once the lock was held.
  const int changed = sqlite3_changes(raw);
  if (!execute(raw, "COMMIT")) {
    LaunchFlagOutcome failure = write_failure(raw);
    // A commit that fails, for one because the database is busy, can leave the transaction open;
    // autocommit is off as long as it is.
    if (!sqlite3_get_autocommit(raw)) (void)execute(raw, "ROLLBACK");
    return failure;
  }
  return changed > 0 ? LaunchFlagOutcome::written() : LaunchFlagOutcome::present();
}

}  // namespace

void SqliteClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

fs::path galaxy_db_path() { return program_data_dir() / "GOG.com" / "Galaxy" / "storage" / "galaxy-2.0.db"; }

Result<GalaxyDb> open_galaxy_db(const fs::path& path, bool read_only) {
  const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto db = open_connection(path, flags);
  if (!db) return fail("не вдалося відкрити galaxy-2.0.db: " + db.error());
  return db;
}

GalaxyFlagCheck check_galaxy_launch_flag(const fs::path& path) {
  using Kind = GalaxyFlagCheck::Kind;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {Kind::not_found, {}};
  auto db = open_galaxy_db(path, true);
  if (!db) return {Kind::error, db.error()};
  const auto read_failure = [](const std::string& reason) {
    return GalaxyFlagCheck{Kind::error, "не вдалося прочитати galaxy-2.0.db: " + reason};
  };
  // Both counts come before the lacking one: with no rows at all that count would be 0 too and
  // would read as present.
  for (const char* sql : {kCountTasks, kCountParameters}) {
    auto n = count(db->get(), sql);
    if (!n) return read_failure(n.error());
    if (*n == 0) return {Kind::not_found, {}};
  }
  auto lacking = count(db->get(), kCountLacking);
  if (!lacking) return read_failure(lacking.error());
  return {*lacking == 0 ? Kind::present : Kind::missing, {}};
}

LaunchFlagOutcome apply_gog_launch_flag() {
  const fs::path path = galaxy_db_path();
  const bool client_running = is_process_running(kGalaxyImage);
  const GalaxyFlagCheck check = check_galaxy_launch_flag(path);
  // A running client matters only for the missing kind; the other answers need no write and are
  // the same either way.
  switch (check.kind) {
    case GalaxyFlagCheck::Kind::not_found:
      return LaunchFlagOutcome::no_client();
    case GalaxyFlagCheck::Kind::present:
      return LaunchFlagOutcome::present();
    case GalaxyFlagCheck::Kind::error:
      return LaunchFlagOutcome::failed(check.message);
    case GalaxyFlagCheck::Kind::missing:
      break;
  }
  if (client_running) return LaunchFlagOutcome::client_running();
  fs::path backup = path;
  backup += ".zornivel.bak";
  if (Status copied = make_backup_once(backup, [&](const fs::path& temp) { return backup_database(path, temp); });
      !copied) {
    return LaunchFlagOutcome::failed("не вдалося зробити копію galaxy-2.0.db: " + copied.error());
  }
  return add_option(path);
}

}  // namespace zv
