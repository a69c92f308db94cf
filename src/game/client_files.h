// How the launcher changes a file that belongs to a store client: a one-time
// backup before the first change, and a replace through a temporary file, so
// the client always finds either its old file or the complete new one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace zv {

namespace fs = std::filesystem;

// `name` + ".zornivel.tmp" beside the file.
fs::path client_temp_path(const fs::path& file);

// When no regular file exists at `backup`, `write_copy` fills a temporary file
// beside it, which is then renamed to `backup`; a crash never leaves a
// truncated backup that would be kept for good. An existing backup is kept.
// A failure carries the reason only.
Status make_backup_once(const fs::path& backup, const std::function<Status(const fs::path& temp)>& write_copy);

// The backup as a byte copy of `file`.
Status copy_backup_once(const fs::path& file, const fs::path& backup);

// Writes and flushes the bytes to client_temp_path(target), then moves that
// over the target with write-through, keeping the target's permission bits; a
// failed move deletes the temporary file.
std::error_code replace_through_temp(const fs::path& target, std::string_view bytes);

}  // namespace zv
