/*
 * Turns a recipe document and the player's game files into one file of the release. assemble_file
 * picks the recipes whose sources are present, downloads one document at a time and hands it to
 * build_from_recipe, which checks the header, opens the sources and runs the operations into the
 * target while hashing. A recipe that fails to build, or builds something else, is dropped and the
 * next one tried, but a failed download ends the entry. Both share the caller's ProgressTracker,
 * whose counters are borrowed for the build and then put back.
 */
#include "install/assembly.h"

#include <algorithm>
#include <cstring>

#include "base/os_error.h"
#include "install/download.h"
#include "json/record.h"
#include "platform/files.h"
#include "release/relative_path.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Bounds the memory of a build: longer spans pass through one buffer of this size in slices.
constexpr std::size_t kCopyBufferBytes = 8 * 1024 * 1024;
// Stays within build_from_recipe's result: assemble_file drops that text, tries the next recipe
// and in the end answers kUnsupported.
const char kDamaged[] = "Пошкоджений рецепт";
const char kUnsupported[] =
    "Ця версія гри ще не підтримується бетою. Перевір цілісність файлів гри в Steam/GOG і спробуй ще раз.";

// Works from the last byte down, so the result does not depend on the host's byte order: 01 02
// gives 0x0201, or 513. A count above 8 would shift bytes out.
std::uint64_t le(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

Failure write_failure(const std::error_code& error) { return fail("Не вдалося записати файл: " + os_error_text(error)); }

void remove_quietly(const fs::path& root, const fs::path& path) { (void)platform::remove_file_beneath(root, path); }

// The file being assembled, with the digest and count of what it holds.
struct Output {
  platform::File file;
  Sha256 hash;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;  // the header's size: a valid recipe never writes more
  std::vector<char> buffer;
};

// Reads from wherever the reader stands. A data operation passes the recipe document itself, which
// is then left at the next operation code.
Status copy_span(platform::File& reader, std::uint64_t length, Output& out, ProgressTracker& tracker) {
  // Checked before anything is read. written never passes limit, so the subtraction cannot wrap,
  // while a sum with a huge length could. With a limit of 27 and 7 written, 20 more are accepted
  // and 21 refused.
  if (length > out.limit - out.written) return fail(kDamaged);
  while (length > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, out.buffer.size()));
    if (reader.read_exact(out.buffer.data(), n)) return fail(kDamaged);
    if (auto ec = out.file.write_all(out.buffer.data(), n)) return write_failure(ec);
    out.hash.update(out.buffer.data(), n);
    tracker.add_done(n);
    report_progress(tracker, false);
    out.written += n;
    length -= n;
  }
  return {};
}

// Keeps the size found at opening, so copy ranges are checked without asking the file again.
struct OpenSource {
  platform::File file;
  std::uint64_t size = 0;
};

}  // namespace

Result<Recipe> read_recipe_header(std::string_view text) {
  static constexpr json::RecordSpec<Recipe, 3> spec{
      "struct Recipe",
      "struct Recipe with 3 elements",
      {{
          {"size", true, [](json::Reader& r, Recipe& recipe) { recipe.size = r.read_u64(); }},
          {"sources", true,
           [](json::Reader& r, Recipe& recipe) { recipe.sources = json::read_list<Source>(r, read_source); }},
          {"sha256", true, [](json::Reader& r, Recipe& recipe) { recipe.sha256 = r.read_string(); }},
      }}};
  // json::Error stops here and becomes a Failure, so callers handle bad JSON like other failed
  // results.
  try {
    return json::read_document<Recipe>(text, [](json::Reader& r) {
      if (r.peek() != json::Kind::Object) r.fail_type("struct Recipe");
      return json::read_record<Recipe>(r, spec);
    });
  } catch (const json::Error& error) {
    return fail(error.what());
  }
}

bool sources_present(const fs::path& game_dir, const std::vector<Source>& sources) {
  for (const Source& source : sources) {
    // The path comes from the manifest, so it is checked before it is joined: "../a.bundle" is
    // never looked up.
    if (!is_safe_relative_path(source.path)) return false;
    platform::FileInfo info;
    if (platform::file_info(join_relative(game_dir, source.path), info)) return false;
    if (info.type != fs::file_type::regular || info.size != source.size) return false;
  }
  return true;
}

std::vector<Assemble> select_recipes(const fs::path& game_dir, const std::vector<Assemble>& recipes) {
  std::vector<Assemble> usable;
  std::copy_if(recipes.begin(), recipes.end(), std::back_inserter(usable),
               [&](const Assemble& recipe) { return sources_present(game_dir, recipe.sources); });
  std::stable_sort(usable.begin(), usable.end(), [](const Assemble& a, const Assemble& b) { return a.size < b.size; });
  return usable;
}

Result<std::string> build_from_recipe(const fs::path& document, const fs::path& game_dir, const fs::path& target,
                                      ProgressTracker& tracker, const fs::path& root) {
  platform::File doc;
  if (auto ec = doc.open_read(document)) return fail(std::string(kDamaged) + ": " + os_error_text(ec));
  unsigned char prefix[12];
  // Twelve bytes: eight of magic, then the four of the header length.
  if (doc.read_exact(prefix, sizeof prefix) || std::memcmp(prefix, kRecipeMagic.data(), kRecipeMagic.size()) != 0) {
    return fail(kDamaged);
  }
  const auto header_length = static_cast<std::uint32_t>(le(prefix + 8, 4));
  // Must come before the string is allocated, since four bytes could ask for almost 4 GiB.
  if (header_length > kRecipeHeaderLimit) return fail(kDamaged);
  std::string header_text(header_length, '\0');
  if (doc.read_exact(header_text.data(), header_text.size())) return fail(kDamaged);
  auto header = read_recipe_header(header_text);
  if (!header) return fail(kDamaged);

  // Keeps the header's order, because copy operations name a source by its index. All sources are
  // opened and measured before the target is created, so a game of another version leaves the
  // target untouched.
  std::vector<OpenSource> sources(header->sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& source = header->sources[i];
    if (!is_safe_relative_path(source.path)) return fail(kDamaged);
    if (sources[i].file.open_read(join_relative(game_dir, source.path)) || sources[i].file.size(sources[i].size) ||
        sources[i].size != source.size) {
      return fail(kUnsupported);
    }
  }

  std::error_code ec = create_folders_above(target, root);
  if (ec) return write_failure(ec);
  Output out;
  if ((ec = out.file.create_empty(target, root.empty() ? target.parent_path() : root))) return write_failure(ec);
  out.limit = header->size;
  out.buffer.resize(kCopyBufferBytes);

  for (;;) {
    unsigned char code = 0;
    std::size_t got = 0;
    // The end of the document is valid only here, between operations, where zero bytes are read.
    // Inside an operation read_exact fails instead.
    if ((ec = doc.read_some(&code, 1, got))) return fail(std::string(kDamaged) + ": " + os_error_text(ec));
    if (got == 0) break;
    if (code == 1) {
      unsigned char fields[18];
      if (doc.read_exact(fields, sizeof fields)) return fail(kDamaged);
      const auto index = static_cast<std::size_t>(le(fields, 2));
      const std::uint64_t offset = le(fields + 2, 8), length = le(fields + 10, 8);
      // The order matters: the index is checked before it is used, and the overflow before the
      // sum. For a source of 20 bytes, offset 16 with length 4 passes and offset 17 with length 4
      // gives 21 and fails.
      if (index >= sources.size() || length > UINT64_MAX - offset || offset + length > sources[index].size) {
        return fail(kDamaged);
      }
      // Copies may go back or repeat a range, so the position is set each time.
      if (sources[index].file.seek(offset)) return fail(kDamaged);
      if (Status copied = copy_span(sources[index].file, length, out, tracker); !copied) return fail(copied.error());
    } else if (code == 2) {
      unsigned char field[8];
      if (doc.read_exact(field, sizeof field)) return fail(kDamaged);
      if (Status copied = copy_span(doc, le(field, 8), out, tracker); !copied) return fail(copied.error());
    } else {
      return fail(kDamaged);
    }
  }
  // copy_span stops a recipe that writes too much; this catches one that writes too little.
  if (out.written != header->size) return fail(kDamaged);
  if ((ec = out.file.close())) return write_failure(ec);
  std::string digest = out.hash.hex();
  // Sources were compared by size alone, so a game file of the right size with other bytes shows
  // up here, hence the message about the game's version.
  if (!same_digest(digest, header->sha256)) return fail(kUnsupported);
  return digest;
}

Status assemble_file(const HttpClient& client, const fs::path& game_dir, const fs::path& staging_folder,
                     const FileEntry& entry, const fs::path& target, ProgressTracker& tracker) {
  const fs::path root = staging_folder.parent_path();
  const std::vector<Assemble> candidates = select_recipes(game_dir, entry.assemble);
  // The point every failed attempt returns to, so the bytes of dropped recipes do not add up in
  // the overall progress.
  const std::uint64_t done_before = tracker.progress.done_bytes;
  for (const Assemble& candidate : candidates) {
    const fs::path document = dl_file_path(staging_folder, candidate.sha256);
    auto fetched = download_to_file(client, document, candidate.url, candidate.sha256, candidate.size, tracker, root);
    if (!fetched) {
      remove_quietly(root, target);
      tracker.progress.done_bytes = done_before;
      return fail(fetched.error());
    }
    // The build shows its own progress, from 0 to the entry's size, so the download totals are set
    // aside and restored whether or not it succeeds.
    const std::uint64_t saved_done = tracker.progress.done_bytes, saved_total = tracker.progress.total_bytes;
    tracker.progress.total_bytes = entry.size;
    tracker.progress.done_bytes = 0;
    set_progress_phase(tracker, entry.path, phase::kSwap);
    auto built = build_from_recipe(document, game_dir, target, tracker, root);
    tracker.progress.done_bytes = saved_done;
    tracker.progress.total_bytes = saved_total;

    platform::FileInfo info;
    const std::uint64_t length = platform::file_info(target, info) ? 0 : info.size;
    // A recipe can agree with its own header and still build another file, so the result is also
    // held against the entry. A target that cannot be examined counts as length 0.
    if (!built || length != entry.size || !same_digest(*built, entry.sha256)) {
      remove_quietly(root, target);
      remove_quietly(root, document);
      tracker.progress.done_bytes = done_before;
      continue;
    }
    // Counts the document, the part that was downloaded, and not the size of the file built from
    // it.
    tracker.progress.done_bytes = done_before + candidate.size;
    return {};
  }
  // Also reached when no recipe was usable, so a target left by an earlier run does not stay
  // behind.
  remove_quietly(root, target);
  return fail(kUnsupported);
}

}  // namespace zv
