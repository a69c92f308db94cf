/*
 * Recognises the game's shortcuts by searching the raw bytes of desktop .lnk files for the
 * executable's name, then repairs those without the option or makes a new one. A repair scans
 * first, and the scan hands over paths, not contents, so each file is read again when it is
 * rewritten. The link format is parsed just to carry the old arguments over. Rewriting and
 * creating share one builder of link bytes but not the way to disk: a rewrite replaces the file
 * after a backup, while a new link must not take an occupied name.
 */
#include "game/shortcut.h"

#include <fstream>
#include <mutex>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "game/client_files.h"
#include "game/detection.h"
#include "game/processes.h"
#include "game/shell_link.h"
#include "platform/child_run.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "release/catalogue.h"
#include "shell/files.h"

namespace zv {
namespace {

constexpr std::string_view kOption = "-debugscripts";
// Tries the plain name and then (2) to (9); when the ninth is taken too, the caller gets the
// file_exists error.
constexpr int kMaxNewShortcutNames = 9;

// Changes A to Z alone, whatever the locale, and keeps the length, so the zero bytes of UTF-16
// text stay where the search expects them.
std::string lowered_ascii(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Right for ASCII needles only, where the high byte of each unit is zero: `w` becomes 77 00.
std::string utf16le_units(std::string_view needle) {
  std::string wide;
  for (char c : needle) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

bool has_lnk_extension(const fs::path& path) {
  return equals_ignoring_ascii_case(path_text(path.extension()), ".lnk");
}

// The file's bytes when it is a regular file under the size limit; the size
// is looked at before anything is read.
std::optional<std::string> read_shortcut_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size >= kShortcutSizeLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the size tells a file that grew meanwhile.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Asking for one byte too many ends a normal read at the end of the file, which sets failbit but
  // not badbit. With a size of 300, 300 bytes read are accepted, while a file grown to 310 yields
  // 301 and is refused.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > size) return std::nullopt;
  return bytes;
}

Status io_failure(const std::error_code& ec) { return fail("io: " + os_error_text(ec)); }

// Writes a new file at `path`, never replacing anything there.
std::error_code create_new_file(const fs::path& path, std::string_view bytes) {
  const fs::path temp = client_temp_path(path);
  if (std::error_code ec = platform::write_file_flushed(temp, bytes)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  // The name may be taken at any moment, so the rename itself has to refuse an existing file; a
  // check beforehand would leave a gap.
  std::error_code ec = platform::rename_no_replace(temp, path);
  // The cleanup has its own error code because create_game_shortcut goes on to the next name only
  // on file_exists from the rename.
  std::error_code ignored;
  if (ec) fs::remove(temp, ignored);
  return ec;
}

// The link's bytes for write_game_shortcut.
Result<std::string> game_shortcut_bytes(const fs::path& game_dir, bool current_edition,
                                        std::string_view kept_arguments) {
  fs::path target = game_dir / "bin" / (current_edition ? "x64_dx12" : "x64") / "witcher3.exe";
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) target = game_exe_path(game_dir);
  ShellLink link;
  link.target = path_text(target);
  link.arguments = std::string(kOption);
  if (!kept_arguments.empty()) link.arguments.append(" ").append(kept_arguments);
  link.working_dir = path_text(target.parent_path());
  link.icon_location = link.target;
  return write_shell_link(link);
}

// "Відьмак 3.lnk", else "Відьмак 3 (2).lnk" and on: the first name that is
// free. A file of that name, whatever it is, is never replaced.
Status create_game_shortcut(const fs::path& game_dir, const fs::path& desktop) {
  Result<std::string> bytes = game_shortcut_bytes(game_dir, true, {});
  if (!bytes) return fail(bytes.error());
  // The four bytes cut off are the ASCII `.lnk`, so no UTF-8 letter is split.
  const std::string stem(kGameShortcutName.substr(0, kGameShortcutName.size() - 4));
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(kGameShortcutName) : stem + " (" + std::to_string(n) + ").lnk";
    std::error_code ec = create_new_file(desktop / text_path(name), *bytes);
    if (!ec) return {};
    if (ec != std::errc::file_exists || n == kMaxNewShortcutNames) return io_failure(ec);
  }
}

struct Repairs {
  int fixed = 0;
  int failed = 0;
};

// Each path adds to exactly one count, and a reported failure does not stop the rest. A file that
// names the game but does not parse as a link is still rewritten, without earlier arguments.
Repairs repair_shortcuts(const fs::path& game_dir, const std::vector<fs::path>& paths) {
  Repairs repairs;
  for (const fs::path& path : paths) {
    std::optional<std::string> bytes = read_shortcut_bytes(path);
    std::optional<ShortcutClass> kind = bytes ? classify_shortcut(*bytes) : std::nullopt;
    const bool current_edition = kind && kind->current_edition;
    std::optional<ShellLink> link = bytes ? read_shell_link(*bytes) : std::nullopt;
    fs::path backup = path;
    backup += ".zornivel.bak";
    // The backup comes first and && stops at its failure, so a shortcut that could not be backed
    // up is left unwritten.
    const bool ok = copy_backup_once(path, backup) &&
                    write_game_shortcut(game_dir, path, current_edition, link ? link->arguments : "");
    ++(ok ? repairs.fixed : repairs.failed);
  }
  return repairs;
}

}  // namespace

bool bytes_contain_ci(std::string_view bytes, std::string_view needle) {
  const std::string lowered = lowered_ascii(bytes);
  return lowered.find(needle) != std::string::npos || lowered.find(utf16le_units(needle)) != std::string::npos;
}

std::optional<ShortcutClass> classify_shortcut(std::string_view bytes) {
  if (!bytes_contain_ci(bytes, kGameImage)) return std::nullopt;
  return ShortcutClass{bytes_contain_ci(bytes, kOption), bytes_contain_ci(bytes, "x64_dx12")};
}

std::vector<fs::path> desktop_folders() {
  std::vector<fs::path> folders;
  if (std::optional<fs::path> desktop = platform::desktop_folder()) folders.push_back(*desktop);
  if (std::optional<std::string> shared = platform::env_var("PUBLIC")) {
    folders.push_back(text_path(*shared) / "Desktop");
  }
  return folders;
}

DesktopShortcutScan scan_desktop_shortcuts() {
  DesktopShortcutScan scan;
  for (const fs::path& folder : desktop_folders()) {
    DirListing listing(folder);
    while (std::optional<DirEntry> entry = next_dir_entry(listing)) {
      if (!has_lnk_extension(entry->path)) continue;
      std::optional<std::string> bytes = read_shortcut_bytes(entry->path);
      std::optional<ShortcutClass> kind = bytes ? classify_shortcut(*bytes) : std::nullopt;
      // Files that are unreadable, too large or about another program count neither as good nor as
      // to fix.
      if (!kind) continue;
      if (kind->passes_option) {
        ++scan.ok;
      } else {
        scan.to_fix.push_back(entry->path);
      }
    }
  }
  return scan;
}

Status write_game_shortcut(const fs::path& game_dir, const fs::path& path, bool current_edition,
                           std::string_view kept_arguments) {
  // Building the bytes before touching the file leaves the old shortcut in place when a text is
  // too long.
  Result<std::string> bytes = game_shortcut_bytes(game_dir, current_edition, kept_arguments);
  if (!bytes) return fail(bytes.error());
  if (std::error_code written = replace_through_temp(path, *bytes)) return io_failure(written);
  return {};
}

Result<std::string> fix_desktop_shortcuts(const fs::path& game_dir) {
  // Held through both scan and writing: a second caller then sees the first one's result instead
  // of repairing the same files or making a second shortcut. It covers the threads of one process.
  static std::mutex one_repair_at_a_time;
  std::lock_guard lock(one_repair_at_a_time);

  const DesktopShortcutScan scan = scan_desktop_shortcuts();
  if (!scan.to_fix.empty()) {
    const Repairs repairs = repair_shortcuts(game_dir, scan.to_fix);
    if (repairs.fixed == 0) return fail("Не вдалося змінити ярлик гри: запускай гру кнопкою «Грати».");
    if (repairs.failed > 0) {
      return std::string("Ярлик гри виправлено, але один не вдалося змінити: запускай гру ним або кнопкою «Грати».");
    }
    return std::string("Ярлик гри виправлено: тепер він запускає її з -debugscripts, і голоси з гри доходитимуть.");
  }
  if (scan.ok > 0) return std::string("Ярлик гри на робочому столі вже запускає її з -debugscripts.");
  std::optional<fs::path> desktop = platform::desktop_folder();
  std::error_code ec;
  if (!desktop || !fs::is_directory(*desktop, ec)) return fail("Не знайшов робочого столу");
  if (Status created = create_game_shortcut(game_dir, *desktop); !created) return fail(created.error());
  return std::string("На робочому столі з'явився ярлик «Відьмак 3»: запускай гру ним або кнопкою «Грати».");
}

void ensure_launcher_shortcut(const fs::path& game_dir) {
  const fs::path path = game_dir / text_path(kLauncherShortcutName);
  std::error_code ec;
  // Looks at the entry itself without following it, so a dangling symbolic link also counts as
  // taken.
  if (fs::exists(fs::symlink_status(path, ec))) return;
  std::optional<fs::path> program = platform::own_executable_path();
  if (!program) return;
  ShellLink link;
  link.target = path_text(*program);
  link.working_dir = path_text(program->parent_path());
  Result<std::string> bytes = write_shell_link(link);
  if (bytes) (void)create_new_file(path, *bytes);
}

}  // namespace zv
