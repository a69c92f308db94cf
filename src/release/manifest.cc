/*
 * Turns the JSON text of a release manifest into structs and, separately, checks the values in
 * them. read_manifest runs one counting reader through nested record readers, and a JSON error
 * thrown at any depth comes back as a failed Result. Reading checks form and amounts only; paths,
 * folder names, builds and sizes are judged by the validate functions, which the caller has to run
 * on the result. The remaining functions answer what a file entry downloads and how large a set of
 * files is.
 */
#include "release/manifest.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"

#include "json/record.h"
#include "release/relative_path.h"

namespace zv {
namespace {

using json::Kind;
using json::Reader;

// Serves as the ceiling of size sums and as the answer of total_size when a sum does not fit.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();

// One kind a manifest counts: its limit, and its name in the refusal.
struct Counted {
  // A pointer to member, so one value selects both the limit in kManifestLimits and the running
  // count in the reader's `seen_`.
  std::size_t ManifestLimits::*limit;
  std::string_view name;
};
constexpr Counted kComponents{&ManifestLimits::components, "components"};
// Shared by the manifest's own files and those of its components: 5 at the top and 10 in a
// component count as 15.
constexpr Counted kFiles{&ManifestLimits::files, "file entries"};
constexpr Counted kParts{&ManifestLimits::parts, "parts"};
constexpr Counted kPatches{&ManifestLimits::patches, "patches"};
constexpr Counted kRecipes{&ManifestLimits::recipes, "recipes"};
constexpr Counted kSources{&ManifestLimits::sources, "sources"};
constexpr Counted kConditions{&ManifestLimits::conditions, "requires and unless paths"};
constexpr Counted kChanges{&ManifestLimits::changes, "lines of changes"};

// The strict reader with a count of what the document has given so far: a
// list that grows past its kind's limit is refused at the item that does it,
// before the item is held.
class ManifestReader : public Reader {
 public:
  using Reader::Reader;

  // Counts first and compares afterwards, so with a limit of 2 the second item passes and the
  // third is refused (3 > 2).
  void count(const Counted& kind) {
    // The dot binds tighter than `.*`, so this reads as kManifestLimits.*(kind.limit).
    const std::size_t limit = kManifestLimits.*kind.limit;
    if (++(seen_.*kind.limit) > limit) fail("more than " + std::to_string(limit) + " " + std::string(kind.name));
  }

 private:
  // Totals for the whole document, not reset between lists, so spreading items over many lists
  // does not get round a limit. A second document needs a new reader.
  ManifestLimits seen_{0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Every record of a manifest is read by a ManifestReader (read_manifest).
ManifestReader& counting(Reader& r) { return static_cast<ManifestReader&>(r); }

// Reads an array whose items count towards `kind`. The reader must be a ManifestReader, because
// counting() casts without a check. An empty array gives an empty vector.
template <class Item, class ReadItem>
std::vector<Item> read_counted_list(Reader& r, const Counted& kind, ReadItem read_item) {
  std::vector<Item> items;
  r.begin_array();
  while (r.next_element()) {
    // Has to come before the item is read: the one over the limit is then neither parsed nor
    // stored.
    counting(r).count(kind);
    items.push_back(read_item(r));
  }
  return items;
}

// `null` gives nothing; any other value is a list of the items.
template <class Item, class ReadItem>
std::optional<std::vector<Item>> read_optional_list(Reader& r, const Counted& kind, ReadItem read_item) {
  // Null and an empty array stay different here, nothing against an empty vector, though
  // file_parts and the checks below treat them alike.
  if (r.peek() == Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  return read_counted_list<Item>(r, kind, read_item);
}

// Serves both `requires` and `unless`, which share one count: 3 paths in the first and 2 in the
// second make 5.
std::vector<std::string> read_conditions(Reader& r) {
  return read_counted_list<std::string>(r, kConditions, [](Reader& in) { return in.read_string(); });
}

std::vector<std::string> read_changes(Reader& r) {
  return read_counted_list<std::string>(r, kChanges, [](Reader& in) {
    std::string line = in.read_string();
    // The length is in bytes, not letters; a Cyrillic letter takes two in UTF-8. A line of exactly
    // the limit passes.
    if (line.size() > kManifestLimits.change_bytes) {
      in.fail("a line of changes longer than " + std::to_string(kManifestLimits.change_bytes) + " bytes");
    }
    return line;
  });
}

// The table is a compile-time constant, possible because the lambdas capture nothing. A new field
// means a new row, and the number in the template argument and in the text has to follow.
Part read_part(Reader& r) {
  static constexpr json::RecordSpec<Part, 3> spec{
      "struct Part",
      "struct Part with 3 elements",
      {{
          {"url", true, [](Reader& in, Part& p) { p.url = in.read_string(); }},
          {"size", true, [](Reader& in, Part& p) { p.size = in.read_u64(); }},
          {"sha256", true, [](Reader& in, Part& p) { p.sha256 = in.read_string(); }},
      }}};
  return json::read_record(r, spec);
}

// Takes the values as they come. An empty url or a zero size is refused later, by
// validate_file_entry.
Patch read_patch(Reader& r) {
  static constexpr json::RecordSpec<Patch, 4> spec{
      "struct Patch",
      "struct Patch with 4 elements",
      {{
          {"from_sha256", true, [](Reader& in, Patch& p) { p.from_sha256 = in.read_string(); }},
          {"url", true, [](Reader& in, Patch& p) { p.url = in.read_string(); }},
          {"size", true, [](Reader& in, Patch& p) { p.size = in.read_u64(); }},
          {"sha256", true, [](Reader& in, Patch& p) { p.sha256 = in.read_string(); }},
      }}};
  return json::read_record(r, spec);
}

// Sources are counted over all recipes of the document, not per recipe.
Assemble read_assemble(Reader& r) {
  static constexpr json::RecordSpec<Assemble, 4> spec{
      "struct Assemble",
      "struct Assemble with 4 elements",
      {{
          {"url", true, [](Reader& in, Assemble& a) { a.url = in.read_string(); }},
          {"size", true, [](Reader& in, Assemble& a) { a.size = in.read_u64(); }},
          {"sha256", true, [](Reader& in, Assemble& a) { a.sha256 = in.read_string(); }},
          {"sources", false,
           [](Reader& in, Assemble& a) { a.sources = read_counted_list<Source>(in, kSources, read_source); }},
      }}};
  return json::read_record(r, spec);
}

// One recipe object or an array of them; null is none.
std::vector<Assemble> read_assemble_list(Reader& r) {
  // peek leaves the value in place, so each branch still has to consume it, null included.
  switch (r.peek()) {
    case Kind::Null: r.read_null(); return {};
    case Kind::Object:
      // A lone object does not pass through read_counted_list, so it is counted by hand; otherwise
      // recipes in this form would escape the limit.
      counting(r).count(kRecipes);
      return {read_assemble(r)};
    case Kind::Array:
      return read_counted_list<Assemble>(r, kRecipes, read_assemble);
    default: r.fail_type("рецепт або масив рецептів");
  }
}

// The member is `requires_` because `requires` is a keyword since C++20; the JSON key keeps the
// plain name.
FileEntry read_file_entry(Reader& r) {
  static constexpr json::RecordSpec<FileEntry, 11> spec{
      "struct FileEntry",
      "struct FileEntry with 11 elements",
      {{
          {"path", true, [](Reader& in, FileEntry& e) { e.path = in.read_string(); }},
          {"size", true, [](Reader& in, FileEntry& e) { e.size = in.read_u64(); }},
          {"sha256", true, [](Reader& in, FileEntry& e) { e.sha256 = in.read_string(); }},
          {"url", false, [](Reader& in, FileEntry& e) { e.url = json::read_optional_string(in); }},
          {"parts", false, [](Reader& in, FileEntry& e) { e.parts = read_optional_list<Part>(in, kParts, read_part); }},
          {"patches", false,
           [](Reader& in, FileEntry& e) { e.patches = read_optional_list<Patch>(in, kPatches, read_patch); }},
          {"from_game", false, [](Reader& in, FileEntry& e) { e.from_game = json::read_optional_string(in); }},
          {"assemble", false, [](Reader& in, FileEntry& e) { e.assemble = read_assemble_list(in); }},
          {"requires", false, [](Reader& in, FileEntry& e) { e.requires_ = read_conditions(in); }},
          {"unless", false, [](Reader& in, FileEntry& e) { e.unless = read_conditions(in); }},
          {"link", false, [](Reader& in, FileEntry& e) { e.link = json::read_optional_string(in); }},
      }}};
  return json::read_record(r, spec);
}

std::vector<FileEntry> read_file_list(Reader& r) { return read_counted_list<FileEntry>(r, kFiles, read_file_entry); }

// The folder name is stored unchecked, so validate_component has to run before `dir` is joined to
// a path.
Component read_component(Reader& r) {
  static constexpr json::RecordSpec<Component, 7> spec{
      "struct Component",
      "struct Component with 7 elements",
      {{
          {"id", true, [](Reader& in, Component& c) { c.id = in.read_string(); }},
          {"name", false, [](Reader& in, Component& c) { c.name = in.read_string(); }},
          {"dir", true, [](Reader& in, Component& c) { c.dir = in.read_string(); }},
          {"version", true, [](Reader& in, Component& c) { c.version = in.read_string(); }},
          {"size", false, [](Reader& in, Component& c) { c.size = in.read_u64(); }},
          {"files", true, [](Reader& in, Component& c) { c.files = read_file_list(in); }},
          {"build", false, [](Reader& in, Component& c) { c.build = json::read_optional_string(in); }},
      }}};
  return json::read_record(r, spec);
}

// The root of the reading: files and components lead down to the other record readers, all on the
// same reader and therefore the same counts.
Manifest read_manifest_record(Reader& r) {
  static constexpr json::RecordSpec<Manifest, 10> spec{
      "struct Manifest",
      "struct Manifest with 10 elements",
      {{
          {"version", true, [](Reader& in, Manifest& m) { m.version = in.read_string(); }},
          {"date", false, [](Reader& in, Manifest& m) { m.date = json::read_optional_string(in); }},
          {"min_game", false, [](Reader& in, Manifest& m) { m.min_game = json::read_optional_string(in); }},
          {"min_launcher", false, [](Reader& in, Manifest& m) { m.min_launcher = json::read_optional_string(in); }},
          {"files", false, [](Reader& in, Manifest& m) { m.files = read_file_list(in); }},
          {"components", false,
           [](Reader& in, Manifest& m) {
             m.components = read_counted_list<Component>(in, kComponents, read_component);
           }},
          {"changes", false, [](Reader& in, Manifest& m) { m.changes = read_changes(in); }},
          {"channel", false, [](Reader& in, Manifest& m) { m.channel = json::read_optional_string(in); }},
          {"build", false, [](Reader& in, Manifest& m) { m.build = json::read_optional_string(in); }},
          {"force", false, [](Reader& in, Manifest& m) { m.force = in.read_bool(); }},
      }}};
  return json::read_record(r, spec);
}

// Written out instead of using the C library's tests, which depend on the locale and are undefined
// for negative char values, as bytes of non-ASCII text can be.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Accepts 1 to 64 ASCII letters, digits, `_` and `-`. With dots and separators excluded, neither
// ".." nor "a/b" can pass as a folder name.
bool is_dir_name(std::string_view dir) {
  if (dir.empty() || dir.size() > 64) return false;
  for (char c : dir) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

Failure unsafe_path(std::string_view path) { return fail("Небезпечний шлях у маніфесті: " + std::string(path)); }

bool add_size(std::uint64_t& total, std::uint64_t size) {
  // Compares by subtraction because the sum itself could wrap. With `total` 2 below the maximum, a
  // size of 3 is refused and `total` stays as it was.
  if (size > kMaxSize - total) return false;
  total += size;
  return true;
}

// Returns the first problem found: paths first, then patches and recipes, then whether the file
// can be obtained at all, and last the sum of its parts.
Status validate_file_entry(const FileEntry& e) {
  if (!is_safe_relative_path(e.path)) return unsafe_path(e.path);
  if (e.from_game && !is_safe_relative_path(*e.from_game)) return unsafe_path(*e.from_game);
  // Goes over pointers, so neither list is copied.
  for (const auto* list : {&e.requires_, &e.unless}) {
    for (const std::string& path : *list) {
      if (!is_safe_relative_path(path)) return unsafe_path(path);
    }
  }
  // A link has to meet a narrower rule than other paths: it may name nothing but a voice bank in
  // one fixed folder.
  if (e.link && !is_voice_bank_link(*e.link)) return unsafe_path(*e.link);
  if (e.patches) {
    for (const Patch& patch : *e.patches) {
      if (patch.url.empty() || patch.size == 0) return fail("Неправильний патч у маніфесті: " + e.path);
    }
  }
  for (const Assemble& recipe : e.assemble) {
    if (recipe.url.empty() || recipe.size == 0 || recipe.sha256.empty()) {
      return fail("Неправильний рецепт у маніфесті: " + e.path);
    }
    for (const Source& source : recipe.sources) {
      if (!is_safe_relative_path(source.path)) return unsafe_path(source.path);
    }
  }
  // file_parts without its copy: the parts when there are any, else one part
  // made of `url` (always of the entry's own size), else no plan.
  bool has_parts = e.parts && !e.parts->empty();
  // Patches need a file to start from, so they count as a way to get the file only together with
  // `from_game`.
  bool patched_from_game = e.from_game && e.patches && !e.patches->empty();
  // One way is enough: parts, a url, a recipe, or a patched game file. `from_game` without patches
  // is not one of them.
  if (!has_parts && !e.url && e.assemble.empty() && !patched_from_game) {
    return fail("У маніфесті нема посилання на " + e.path);
  }
  if (has_parts) {
    std::uint64_t sum = 0;
    bool fits = true;
    // Once a sum does not fit, `fits` stays false and nothing more is added. Without this, parts
    // of the maximum size and 11 would wrap round to 10 and match an entry of size 10.
    for (const Part& part : *e.parts) fits = fits && add_size(sum, part.size);
    if (!fits || sum != e.size) return fail("Розмір частин не збігається з розміром " + e.path);
  }
  return {};
}

}  // namespace

// Accepts content/content0/<language>pc.w3speech with a language of ASCII letters other than en
// and pl. For "content/content0/depc.w3speech" the name is "depc.w3speech", and cutting the suffix
// leaves "de".
bool is_voice_bank_link(std::string_view link) {
  if (!is_safe_relative_path(link) || link.find('\\') != std::string_view::npos) return false;
  constexpr std::string_view kFolder = "content/content0/";
  constexpr std::string_view kSuffix = "pc.w3speech";
  if (!link.starts_with(kFolder)) return false;
  std::string_view name = link.substr(kFolder.size());
  // A further slash would mean a subfolder; the file has to lie directly in the fixed folder.
  if (name.find('/') != std::string_view::npos || !name.ends_with(kSuffix)) return false;
  std::string_view language = name.substr(0, name.size() - kSuffix.size());
  // The bare name "pc.w3speech" gets this far. It needs its own test because all_of is true for an
  // empty range.
  if (language.empty()) return false;
  if (!std::all_of(language.begin(), language.end(), is_ascii_letter)) return false;
  // Case is ignored, so "PLpc.w3speech" is refused just like "plpc.w3speech".
  return !equals_ignoring_ascii_case(language, "en") && !equals_ignoring_ascii_case(language, "pl");
}

Result<Manifest> read_manifest(std::string_view text) {
  try {
    ManifestReader reader(text);
    Manifest manifest = read_manifest_record(reader);
    // Runs before the manifest is returned, so an error raised here discards the whole record.
    reader.finish();
    return manifest;
  } catch (const json::Error& e) {
    // Only JSON errors become a Result; other exceptions, such as running out of memory, go on to
    // the caller.
    return fail(e.what());
  }
}

// Does not count by itself; the list in read_assemble does. It therefore makes no demand that the
// reader be a ManifestReader.
Source read_source(Reader& r) {
  static constexpr json::RecordSpec<Source, 2> spec{
      "struct Source",
      "struct Source with 2 elements",
      {{
          {"path", true, [](Reader& in, Source& s) { s.path = in.read_string(); }},
          {"size", true, [](Reader& in, Source& s) { s.size = in.read_u64(); }},
      }}};
  return json::read_record(r, spec);
}

// True exactly when file_parts gives at least one part, so the two conditions have to change
// together. An entry with just a recipe or patches can pass validation and still be false here.
bool is_downloadable(const FileEntry& entry) { return (entry.parts && !entry.parts->empty()) || entry.url.has_value(); }

std::vector<Part> file_parts(const FileEntry& entry) {
  // Parts win over the url when an entry has both.
  if (entry.parts && !entry.parts->empty()) return *entry.parts;
  // The single part takes the entry's own size and digest, so it can be checked like any other
  // part.
  if (entry.url) return {Part{*entry.url, entry.size, entry.sha256}};
  return {};
}

// An absent build is accepted. Otherwise it must be eight digits, a dash and four digits, as in
// "20250101-0000"; whether the digits make a real date is not checked.
Status validate_build(const std::optional<std::string>& build) {
  if (!build) return {};
  const std::string& b = *build;
  // The length is tested first, which keeps the look at b[8] inside the string.
  bool valid = b.size() == 13 && b[8] == '-';
  for (std::size_t i = 0; valid && i < b.size(); ++i) valid = i == 8 || is_ascii_digit(b[i]);
  if (valid) return {};
  return fail("Маніфест релізу пошкоджений: збірка " + b);
}

// Covers the folder name and the id alone; the files and the build have their own functions.
Status validate_component(const Component& component) {
  if (is_dir_name(component.dir) && !component.id.empty()) return {};
  return fail("Неправильний компонент у маніфесті: " + component.id);
}

// Stops at the first entry that fails and passes its message on. An empty list is valid.
Status validate_file_entries(const std::vector<FileEntry>& entries) {
  for (const FileEntry& entry : entries) {
    if (Status checked = validate_file_entry(entry); !checked) return checked;
  }
  return {};
}

// Stops at the maximum instead of wrapping: sizes of the maximum and 1 would otherwise add up to 0
// and look like nothing to download. An empty list gives 0.
std::uint64_t total_size(const std::vector<FileEntry>& files) {
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    if (!add_size(total, file.size)) return kMaxSize;
  }
  return total;
}

}  // namespace zv
