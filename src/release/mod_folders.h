// Where a component's copies live inside the game folder, what each holds,
// and putting right a folder swap that was cut off between its renames.
//
//   mods/<dir>            the live copy the game loads (mod_folder)
//   mods_off/<dir>        the switched-off copy
//   mods_off/<dir>.new    the copy being built
//   mods_off/<dir>.old    the former live copy during a swap
//   mods_off/<dir>.gone   a copy being deleted
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

namespace fs = std::filesystem;

fs::path off_folder(const fs::path& game, std::string_view dir);
fs::path staging_folder(const fs::path& game, std::string_view dir);
fs::path previous_copy_folder(const fs::path& game, std::string_view dir);

struct CopyKind {
  enum class Kind { Absent, Unstamped, Stamped };
  Kind kind = Kind::Absent;
  std::string version;  // the stamp's version, when stamped

  bool absent() const { return kind == Kind::Absent; }
  bool stamped() const { return kind == Kind::Stamped; }
  bool unstamped() const { return kind == Kind::Unstamped; }
};

struct Stamp;
struct FileVersion;
// What the folder holds; `stamp`, when given, receives the stamp read (so a
// caller needing it reads the file once). A stamp read is kept while its file
// stays the very version it was (shell/file_memo.h): the state query asks
// for it on every call, and a large copy's stamp takes long to parse.
CopyKind inspect_copy(const fs::path& folder, std::shared_ptr<const Stamp>* stamp = nullptr);
// The folder's stamp, none when it has no readable one: the one kept for
// this very version of its file, or the file read and parsed.
std::shared_ptr<const Stamp> copy_stamp(const fs::path& folder);
// Keeps the stamp the launcher wrote to the folder's stamp file, seen as
// `written` just after writing, while the file is still that version: a
// large copy's next look reads none of it again.
void keep_written_stamp(const fs::path& folder, std::shared_ptr<const Stamp> stamp, const FileVersion& written);
// Drops the kept stamps.
void forget_kept_stamps();

// Held by the folder swap across its two renames and by the recovery, so a
// state query between those renames never moves the old copy back.
std::mutex& swap_lock();

// Moves stray staging and previous copies out of `mods`, brings a previous
// copy back when the live one is missing, and drops it once the live copy is
// stamped. Never fails: a step that cannot be done is tried at the next call.
void recover_interrupted_swap(const fs::path& game, std::string_view dir);

// Deletes a copy of the component so that no kill leaves it half there: it
// is renamed to `mods_off/<dir>.gone` first, which the recovery deletes too.
// An error is the rename's; the copy is then where it was.
std::error_code delete_copy(const fs::path& game, std::string_view dir, const fs::path& copy);

// Deletes a folder and everything in it. Links are deleted themselves, never
// followed: mod managers deploy into `mods` with links to the player's files.
void remove_tree(const fs::path& folder);

}  // namespace zv
