// File operations whose guarantees differ between systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::platform {

// Creates or truncates the file and writes all bytes, then flushes them to
// the disk, so a rename that follows never exposes an empty file.
std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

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
