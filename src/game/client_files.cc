/*
 * Creates backups and replaces client files by filling a temporary file first and moving it into
 * place only once it is complete. The backup routine leaves the filling to a function it is given,
 * and copy_backup_once passes one that copies bytes.
 */
#include "game/client_files.h"

#include "platform/files.h"
#include "shell/files.h"

namespace zv {

fs::path client_temp_path(const fs::path& file) {
  fs::path temp = file;
  // Appends to the file name, where / would add a path component: localconfig.vdf becomes
  // localconfig.vdf.zornivel.tmp.
  temp += ".zornivel.tmp";
  return temp;
}

Status make_backup_once(const fs::path& backup, const std::function<Status(const fs::path& temp)>& write_copy) {
  std::error_code ec;
  if (fs::is_regular_file(backup, ec)) return {};
  const fs::path temp = atomic_temp_path(backup);
  fs::remove(temp, ec);  // a leftover of an interrupted attempt
  Status copied = write_copy(temp);
  // Assigning ec here also discards an error of the remove above, which must not count as a failed
  // move.
  if (copied) ec = platform::replace_file(temp, backup);
  if (!copied || ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return copied ? fail(ec.message()) : copied;
  }
  return {};
}

Status copy_backup_once(const fs::path& file, const fs::path& backup) {
  return make_backup_once(backup, [&](const fs::path& temp) -> Status {
    std::string bytes;
    std::error_code ec = read_file(file, bytes);
    if (!ec) ec = platform::write_file_flushed(temp, bytes);
    if (ec) return fail(ec.message());
    return {};
  });
}

std::error_code replace_through_temp(const fs::path& target, std::string_view bytes) {
  const fs::path temp = client_temp_path(target);
  if (std::error_code ec = platform::write_file_flushed(temp, bytes)) return ec;
  // The new file is created private; the client's file keeps the bits it had.
  std::error_code ec;
  const fs::perms mode = fs::status(target, ec).permissions();
  // Set before the move, so the target does not appear with the private bits in between.
  if (!ec) fs::permissions(temp, mode, fs::perm_options::replace, ec);
  if (std::error_code ec = platform::replace_file(temp, target)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return {};
}

}  // namespace zv
