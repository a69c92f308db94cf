/*
 * Turns a stamp into JSON text and back, and reads and writes that text as a file in a copy's
 * folder. Reading goes through one table of members that drives the JSON reader; writing joins two
 * small documents around two maps that are appended by hand, and must give the same bytes as
 * json::pretty would. A failed read or parse ends as an empty optional, a failed write as an error
 * code.
 */
#include "release/stamp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/files.h"
#include "shell/files.h"

namespace zv {
namespace {

using json::Reader;

// The order of the entries is also the order of a stamp written as a JSON array, so moving one
// changes what such an array means. The flag marks a member that must be present; an optional one
// left out keeps its default. Only members read with read_optional_string accept null.
constexpr json::RecordSpec<Stamp, 8> kStampSpec{
    "struct Stamp",
    "struct Stamp with 8 elements",
    {{
        {"component", false, [](Reader& r, Stamp& s) { s.component = json::read_optional_string(r); }},
        {"version", true, [](Reader& r, Stamp& s) { s.version = r.read_string(); }},
        {"installed_at", true, [](Reader& r, Stamp& s) { s.installed_at = r.read_string(); }},
        {"files", true,
         [](Reader& r, Stamp& s) {
           s.files = json::read_map<std::string>(r, [](Reader& in) { return in.read_string(); });
         }},
        {"sizes", false,
         [](Reader& r, Stamp& s) {
           // Negative numbers, fractions and anything above 18446744073709551615 are errors here
           // and refuse the whole stamp.
           s.sizes = json::read_map<std::uint64_t>(r, [](Reader& in) { return in.read_u64(); });
         }},
        {"channel", false, [](Reader& r, Stamp& s) { s.channel = json::read_optional_string(r); }},
        {"build", false, [](Reader& r, Stamp& s) { s.build = json::read_optional_string(r); }},
        {"links", false, [](Reader& r, Stamp& s) { s.links = json::read_string_list(r); }},
    }}};

// A string as the document writer writes it; most need no escape at all.
void append_string(std::string& out, const std::string& text) {
  // The cast matters where char is signed: the byte 0xD0 of a Cyrillic letter would be -48, below
  // 0x20, and send plain text the slow way.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
  });
  // Bytes that are not valid UTF-8 also go through the document writer, so its treatment of them
  // holds here too.
  if (!plain || !json::is_valid_utf8(text)) {
    out += json::compact(json::Document(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// The overloads let append_map serve both maps: digests are quoted, sizes are bare numbers.
void append_value(std::string& out, const std::string& value) { append_string(out, value); }
void append_value(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// A map member in json::pretty's layout, one level down.
template <class Map>
void append_map(std::string& out, const char* key, const Map& map) {
  out += "  \"";
  out += key;
  out += "\": ";
  // An empty map stays on one line, as in json::pretty. Both endings carry a comma because
  // stamp_to_text always puts more members after the maps.
  if (map.empty()) {
    out += "{},\n";
    return;
  }
  out += "{\n";
  // The first entry gets only its indent; later ones first close the line before with a comma, so
  // none trails after the last.
  const char* separator = "    ";
  for (const auto& [name, value] : map) {
    out += separator;
    append_string(out, name);
    out += ": ";
    append_value(out, value);
    separator = ",\n    ";
  }
  out += "\n  },\n";
}

}  // namespace

// `dir` must be relative: operator/ drops everything to its left when the right side is absolute.
std::filesystem::path mod_folder(const std::filesystem::path& game_dir, std::string_view dir) {
  return game_dir / "mods" / std::filesystem::path(dir);
}

std::optional<Stamp> parse_stamp(std::string_view text) {
  try {
    return json::read_document<Stamp>(text, [](Reader& r) {
      return json::read_record<Stamp>(r, kStampSpec);
    });
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// Written straight into the text, in json::pretty's layout: as a document, a
// stamp of many thousand files would cost two values and their allocations
// for every path.
std::string stamp_to_text(const Stamp& stamp) {
  // Head and tail hold three members each, so their text always opens with a brace and a line end
  // and closes with a line end and a brace. The cuts of two bytes below rely on that.
  json::Document head = json::Document::object();
  head["component"] = json::or_null(stamp.component);
  head["version"] = stamp.version;
  head["installed_at"] = stamp.installed_at;
  json::Document tail = json::Document::object();
  tail["channel"] = json::or_null(stamp.channel);
  tail["build"] = json::or_null(stamp.build);
  tail["links"] = stamp.links;
  std::string out = json::pretty(head);
  out.resize(out.size() - 2);  // the line end and closing brace
  out += ",\n";
  // An estimate only: a line with a 64-digit digest takes 76 bytes besides its path, a size line
  // less.
  out.reserve(out.size() + 100 * (stamp.files.size() + stamp.sizes.size()));
  append_map(out, "files", stamp.files);
  append_map(out, "sizes", stamp.sizes);
  out += json::pretty(tail).substr(2);  // past the opening brace and its line end
  return out;
}

std::optional<Stamp> read_stamp(const std::filesystem::path& folder) {
  platform::File file;
  // Taking the parent as root puts the copy's own folder among the parts where no link is
  // followed. A bare name such as "a" has no parent path, hence ".".
  const fs::path root = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  if (file.open_read(folder / kStampFileName, root)) return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    std::size_t got = 0;
    // An error midway discards what was read; a read of zero bytes is the end of the file.
    if (file.read_some(buffer, sizeof buffer, got)) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, got);
  }
  return parse_stamp(text);
}

std::optional<Stamp> read_mod_stamp(const std::filesystem::path& game_dir, std::string_view dir) {
  return read_stamp(mod_folder(game_dir, dir));
}

std::error_code write_stamp(const std::filesystem::path& folder, const Stamp& stamp) {
  return write_atomic(folder / kStampFileName, stamp_to_text(stamp));
}

std::error_code write_stamp(const std::filesystem::path& folder, const Stamp& stamp,
                            const std::filesystem::path& root) {
  return platform::write_file_beneath(root, folder / kStampFileName, stamp_to_text(stamp));
}

std::string format_utc_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: half a second before the epoch becomes
  // 23:59:59 of the day before. It also keeps the time of day from going negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss clock{seconds - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace zv
