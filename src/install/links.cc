#include "install/links.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "game/processes.h"
#include "platform/file.h"
#include "platform/files.h"
#include "release/backup_copies.h"
#include "release/manifest.h"
#include "release/mod_folders.h"
#include "release/relative_path.h"
#include "release/stamp.h"
#include "shell/files.h"

namespace zv {
namespace {

constexpr std::size_t kCopyBufferBytes = 8 * 1024 * 1024;

// A regular file of the copy itself, reached through no link.
bool is_plain_file_of(const fs::path& copy, const fs::path& path) {
  std::uint64_t size = 0;
  return !platform::TreeBeneath(copy).file_size(path, size);
}

// The copy's file for a link: the first recorded path of that file name, else
// the first file of that name anywhere in the copy.
std::optional<fs::path> link_source(const fs::path& live, const Stamp& stamp, std::string_view link) {
  if (std::optional<fs::path> recorded = recorded_bank(live, stamp, link)) return recorded;
  std::optional<fs::path> found = find_file_named(live, final_name(link));
  if (found && is_plain_file_of(live, *found)) return found;
  return std::nullopt;
}

// Whether the copy's stamp lists the link and the target is that copy's bank.
bool is_bank_of_copy(const fs::path& copy, const std::string& link, const fs::path& target) {
  std::shared_ptr<const Stamp> stamp = copy_stamp(copy);
  if (!stamp || std::find(stamp->links.begin(), stamp->links.end(), link) == stamp->links.end()) return false;
  std::optional<fs::path> bank = recorded_bank(copy, *stamp, link);
  return bank && is_copy_of_bank(target, *bank);
}

// The file at the link's place is the launcher's own only when it is the live
// copy's bank, or the bank of another copy of the component that lists the
// link: a file that merely has the bank's name and size is the game's.
bool is_own_target(const fs::path& game, std::string_view dir, const std::string& link, const fs::path& source,
                   const fs::path& target) {
  if (is_copy_of_bank(target, source)) return true;
  if (is_bank_of_copy(off_folder(game, dir), link, target) ||
      is_bank_of_copy(previous_copy_folder(game, dir), link, target)) {
    return true;
  }
  for (const fs::path& backup : backup_copies(game, dir)) {
    if (is_bank_of_copy(backup, link, target)) return true;
  }
  return false;
}

fs::path temp_beside(const fs::path& target) {
  fs::path temp = target;
  temp += ".zornivel-tmp";
  return temp;
}

// Copies the source to a new temporary file beside the target and renames it
// over the target, so the game never finds half a bank. The temporary is made
// in the target's folder as it stands (the game's folders may be links to
// another volume) and never through a link planted at its name.
Status copy_into_place(const fs::path& source, const fs::path& target) {
  const std::string read_failed = "Не вдалося прочитати файл гри: ";
  const std::string write_failed = "Не вдалося записати файл: ";
  const fs::path folder = target.parent_path();
  platform::File from, to;
  if (auto ec = from.open_read(source)) return fail(read_failed + os_error_text(ec));
  if (auto ec = to.create_temporary(temp_beside(target), folder)) return fail(write_failed + os_error_text(ec));
  const fs::path temp = to.path();
  std::vector<char> buffer(kCopyBufferBytes);
  auto abandon = [&](const std::string& message) -> Status {
    (void)to.close();
    (void)platform::remove_file_beneath(folder, temp);
    return fail(message);
  };
  for (;;) {
    std::size_t got = 0;
    if (auto ec = from.read_some(buffer.data(), buffer.size(), got)) return abandon(read_failed + os_error_text(ec));
    if (got == 0) break;
    if (auto ec = to.write_all(buffer.data(), got)) return abandon(write_failed + os_error_text(ec));
  }
  std::error_code ec = to.flush();
  if (std::error_code closed = to.close(); !ec) ec = closed;
  if (!ec) ec = platform::replace_file_beneath(folder, temp, target);
  if (ec) return abandon(write_failed + os_error_text(ec));
  return {};
}

class LinkSync {
 public:
  LinkSync(const fs::path& game, std::string_view dir) : game_(game), dir_(dir), live_(mod_folder(game, dir)) {}

  Result<std::vector<std::string>> run() {
    std::shared_ptr<const Stamp> stamp = copy_stamp(live_);
    if (!stamp) return made_;
    for (const std::string& link : stamp->links) {
      if (!is_safe_relative_path(link)) return fail("Небезпечний шлях посилання: " + link);
      if (!is_voice_bank_link(link)) {
        log_line("посилання " + link + " не веде до мовного банку гри, пропускаю");
        continue;
      }
      std::optional<fs::path> source = link_source(live_, *stamp, link);
      if (!source) continue;
      if (Status made = make(link, *source); !made) return fail(made.error());
      made_.push_back(link);
    }
    return made_;
  }

 private:
  Status make(const std::string& link, const fs::path& source) {
    const fs::path target = join_relative(game_, link);
    platform::FileInfo source_info, target_info;
    if (platform::file_info(target, target_info)) return place(link, source, target);
    if (auto ec = platform::file_info(source, source_info)) return fail(os_error_text(ec));
    if (auto ec = platform::file_info(target, target_info)) return fail(os_error_text(ec));
    if (platform::same_file(source, target)) return {};
    if (!is_own_target(game_, dir_, link, source, target)) {
      return fail("У грі вже є " + link + ", лаунчер його не замінює");
    }
    return replace(link, source, target, target_info);
  }

  // A new link where there is nothing.
  Status place(const std::string& link, const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Не вдалося створити теку для " + link + ": " + os_error_text(ec));
    fs::create_hard_link(source, target, ec);
    if (!ec) return {};
    log_line("жорстке посилання " + link + " не вдалося (" + os_error_text(ec) + "), копіюю файл");
    return copy_into_place(source, target);
  }

  // The launcher's own file at the link's place, replaced in one rename.
  Status replace(const std::string& link, const fs::path& source, const fs::path& target,
                 const platform::FileInfo& target_info) {
    const fs::path temp = temp_beside(target);
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_hard_link(source, temp, ec);
    if (!ec) {
      if ((ec = platform::replace_file(temp, target))) {
        fs::remove(temp, ec);
        return fail("Не вдалося замінити " + link + ": " + os_error_text(ec));
      }
      return {};
    }
    log_line("жорстке посилання " + link + " не вдалося (" + os_error_text(ec) + "), копіюю файл");
    if (target_info.type == fs::file_type::regular && is_copy_of_bank(target, source)) return {};
    if (target_info.type == fs::file_type::directory) {
      return fail("Не вдалося замінити " + link + ": " + os_error_text(std::make_error_code(std::errc::is_a_directory)));
    }
    return copy_into_place(source, target);
  }

  const fs::path& game_;
  const std::string_view dir_;
  const fs::path live_;
  std::vector<std::string> made_;
};

}  // namespace

Result<std::vector<std::string>> sync_links(const fs::path& game, std::string_view dir) {
  if (is_game_running()) {
    log_line("гру запущено, посилання мови озвучки не оновлюю");
    return std::vector<std::string>{};
  }
  return LinkSync(game, dir).run();
}

std::optional<fs::path> find_file_named(const fs::path& folder, std::string_view name) {
  DirListing listing(folder);
  while (std::optional<DirEntry> entry = next_dir_entry(listing)) {
    if (entry->type == fs::file_type::directory) {
      if (auto found = find_file_named(entry->path, name)) return found;
    } else if (entry->name == name) {
      return entry->path;
    }
  }
  return std::nullopt;
}

}  // namespace zv
