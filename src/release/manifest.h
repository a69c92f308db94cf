// The release manifest: the one document through which the release server says
// which components a release has and how each of their files is obtained, read
// strictly and checked before anything acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/reader.h"

namespace zv {

// One downloadable piece of a file.
struct Part {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Part&) const = default;
};

// Turns the file with `from_sha256` (the installed copy's, or the game file
// `from_game`) into the entry's file.
struct Patch {
  std::string from_sha256;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Patch&) const = default;
};

// A game file an assembled file draws on, with the size it must have.
struct Source {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const Source&) const = default;
};

// A recipe document that builds the file from pieces of game files.
struct Assemble {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<Source> sources;
  bool operator==(const Assemble&) const = default;
};

// One file of a component's mod folder.
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> url;
  std::optional<std::vector<Part>> parts;
  std::optional<std::vector<Patch>> patches;
  std::optional<std::string> from_game;
  std::vector<Assemble> assemble;
  std::vector<std::string> requires_;  // `requires`: game files that must all exist
  std::vector<std::string> unless;     // game files none of which may exist
  std::optional<std::string> link;    // where the game tree gets a link to it
  bool operator==(const FileEntry&) const = default;
};

struct Component {
  std::string id;
  std::string name;
  std::string dir;
  std::string version;
  std::uint64_t size = 0;  // 0 in the document stands for the files' sum
  std::vector<FileEntry> files;
  std::optional<std::string> build;
  bool operator==(const Component&) const = default;
};

struct Manifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> min_game;
  std::optional<std::string> min_launcher;
  std::vector<FileEntry> files;  // the legacy one-component form
  std::vector<Component> components;
  std::vector<std::string> changes;
  std::optional<std::string> channel;
  std::optional<std::string> build;
  bool force = false;
  bool operator==(const Manifest&) const = default;
};

// The most of each kind a manifest may hold, counted over the whole document
// (the top-level files and every component's together). No release comes
// near them; what a document within them makes the launcher hold stays a
// small multiple of its bytes, however small its entries.
struct ManifestLimits {
  std::size_t components = 16;
  std::size_t files = 50'000;
  std::size_t parts = 100'000;
  std::size_t patches = 50'000;
  std::size_t recipes = 50'000;
  std::size_t sources = 100'000;
  std::size_t conditions = 100'000;  // `requires` and `unless` paths
  std::size_t changes = 1'000;
  std::size_t change_bytes = 4'096;  // of one line of `changes`
};
inline constexpr ManifestLimits kManifestLimits{};

// Reads a whole manifest document. A fault, a count past kManifestLimits too,
// is the reader's description, ending with its line and column.
Result<Manifest> read_manifest(std::string_view text);
// One `Source` record; recipe documents use the same record.
Source read_source(json::Reader& r);

// The one place a link may put a file of the game tree: a voice bank of an
// added language, "content/content0/<letters>pc.w3speech", never the game's
// own English or Polish bank.
bool is_voice_bank_link(std::string_view link);

// The download plan: the parts, or else one part made of `url`, or nothing.
std::vector<Part> file_parts(const FileEntry& entry);
// Whether the entry can be downloaded: it has parts or a `url`. Asked for
// every entry of a release, so it copies nothing.
bool is_downloadable(const FileEntry& entry);

// A build stamp is YYYYMMDD-HHMM; no stamp is valid too.
Status validate_build(const std::optional<std::string>& build);
// `dir` is a plain folder name of 1 to 64 bytes and `id` is not empty.
Status validate_component(const Component& component);
// The first rule an entry breaks, entries in order, each entry's tests in order.
Status validate_file_entries(const std::vector<FileEntry>& entries);

// The files' total size. A total past 2^64-1 stays at 2^64-1 rather than
// wrapping round to a small number.
std::uint64_t total_size(const std::vector<FileEntry>& files);

}  // namespace zv
