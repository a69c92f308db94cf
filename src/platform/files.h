// File operations whose guarantees differ between systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::platform {

// Writes all bytes to a new file that only the user can read and write (0600
// whatever the umask), then flushes them to the disk, so a rename that follows
// never exposes an empty file. Whatever had the name before (a stale file, a
// planted link) is removed first and never followed.
std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it, each one that is made
// open to the user alone (0700 whatever the umask); existing folders keep
// their rights.
std::error_code create_private_folders(const std::filesystem::path& folder);
// Closes an existing folder to everyone but the user (0700).
std::error_code make_folder_private(const std::filesystem::path& folder);

// Renames `from` over `to` (an existing file is replaced) and flushes the
// folder entry, so the new name survives a power cut (write-through).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file or folder, refusing when `to` exists in any form (a plain
// rename would silently replace an empty folder).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Hard-links `to` to `from`; where the link fails, copies the file instead.
std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

struct VolumeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t available_bytes = 0;  // equal to free_bytes
  std::uint64_t total_bytes = 0;
  std::uint64_t cluster_bytes = 0;
};

// The space of the volume that holds `path`.
std::error_code volume_space(const std::filesystem::path& path, VolumeSpace& out);

}  // namespace zv::platform
