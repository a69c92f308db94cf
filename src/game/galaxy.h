// GOG Galaxy's launch arguments of the game, kept in the client's SQLite
// database: the read-only check of "-debugscripts" on the game's primary play
// tasks, and its addition in one immediate transaction after a one-time
// backup of the database.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game/processes.h"
#include "shell/state_records.h"

struct sqlite3;

namespace zv {

namespace fs = std::filesystem;

// The release keys of the game, one per GOG product id, in product order.
inline constexpr std::array<std::string_view, 2> kGogReleaseKeys{"gog_1207664663", "gog_1495134320"};

// ProgramData/GOG.com/Galaxy/storage/galaxy-2.0.db; the disk is not looked at.
fs::path galaxy_db_path();

struct SqliteClose {
  void operator()(sqlite3* db) const;
};
using GalaxyDb = std::unique_ptr<sqlite3, SqliteClose>;

// An open connection with a 5 s busy time-out. Never creates the file: a
// database that vanished is not replaced by an empty one in the client's folder.
Result<GalaxyDb> open_galaxy_db(const fs::path& path, bool read_only);

struct GalaxyFlagCheck {
  enum class Kind {
    not_found,  // no database, no primary play task of the game, or no launch parameters for it
    present,    // every launch-parameter row of those tasks holds the word
    missing,    // some row does not
    error,      // the database could not be opened or read; see `message`
  };
  Kind kind = Kind::not_found;
  std::string message;
};

GalaxyFlagCheck check_galaxy_launch_flag(const fs::path& path);

// Adds the option when it is missing and "GalaxyClient.exe" does not run.
LaunchFlagOutcome apply_gog_launch_flag();

}  // namespace zv
