// The SHA-256 digest of a file on disk, read through the platform's files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/file.h"

namespace zv {

// Hashes a whole file through a 1 MiB buffer, calling `on_chunk` with the size
// of every chunk read. Fails with the system's error text.
Result<std::string> sha256_file(const std::filesystem::path& path,
                                const std::function<void(std::size_t)>& on_chunk = {});
// The same of a file already open, from where it stands to its end.
Result<std::string> sha256_file(platform::File& file, const std::function<void(std::size_t)>& on_chunk = {});

}  // namespace zv
