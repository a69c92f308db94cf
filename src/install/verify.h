// Verification on request: every file the stamp of an installed copy lists is
// looked for and hashed; missing files and files whose SHA-256 differs from
// the stamp's are reported. Copies switched off into `mods_off` take no part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "install/progress.h"
#include "json/writer.h"

namespace zv {

class App;
struct AppState;

// The answer of `verify_mod`; each text is "<component name>: <stamp path>".
struct VerifyResult {
  bool ok = true;
  std::uint64_t checked = 0;
  std::vector<std::string> bad;
  std::vector<std::string> missing;
};

json::Document verify_result_to_json(const VerifyResult& result);

// The check of one copy: paths as its stamp lists them.
struct CopyCheck {
  std::vector<std::string> bad;
  std::vector<std::string> missing;
  std::uint64_t checked = 0;
};

// How many files verification hashes at once at most (one a thread, no more
// than the machine's cores).
inline constexpr std::size_t kMaxVerifyThreads = 4;

// Hashes the files the stamp of `mods/<dir>` lists, sending `verify` progress
// at most every 200 ms and one `verified` record at the end. A path the stamp
// gives that could leave the copy counts as missing and is never opened.
Result<CopyCheck> verify_copy(const std::filesystem::path& game, std::string_view dir, const std::string& name,
                              const ProgressSink& emit);

// The copies given as (dir, name) pairs, one after another.
Result<VerifyResult> verify_installed_files(const std::vector<std::pair<std::string, std::string>>& copies,
                                            const std::filesystem::path& game, const ProgressSink& emit);

// The body of the command `verify_mod`.
Result<VerifyResult> verify_mod(const App& app, AppState& state);

}  // namespace zv
