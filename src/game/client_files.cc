#include "game/client_files.h"

#include "platform/files.h"
#include "shell/files.h"

namespace zv {

fs::path client_temp_path(const fs::path& file) {
  fs::path temp = file;
  temp += ".zornivel.tmp";
  return temp;
}

std::error_code make_backup_once(const fs::path& backup,
                                 const std::function<std::error_code(const fs::path& temp)>& write_copy) {
  std::error_code ec;
  if (fs::is_regular_file(backup, ec)) return {};
  const fs::path temp = atomic_temp_path(backup);
  if ((ec = write_copy(temp))) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return platform::replace_file(temp, backup);
}

std::error_code copy_backup_once(const fs::path& file, const fs::path& backup) {
  return make_backup_once(backup, [&](const fs::path& temp) {
    std::error_code ec;
    std::string bytes;
    if ((ec = read_file(file, bytes))) return ec;
    return platform::write_file_flushed(temp, bytes);
  });
}

std::error_code replace_through_temp(const fs::path& target, std::string_view bytes) {
  const fs::path temp = client_temp_path(target);
  if (std::error_code ec = platform::write_file_flushed(temp, bytes)) return ec;
  if (std::error_code ec = platform::replace_file(temp, target)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return {};
}

}  // namespace zv
