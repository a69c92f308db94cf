#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json/reader.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// Whether `text` is UTF-8 without control characters other than tab, line
// feed and carriage return, which the string escapes of an entry can carry.
bool entry_can_hold(std::string_view text) {
  if (!json::is_valid_utf8(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
  });
}

// One argument of an Exec key: quoted, with the characters the quoting
// reserves escaped, then the string escapes of the key's value applied (a
// backslash doubled, tab, line feed and carriage return as \t, \n, \r), and
// a percent sign doubled so it is no field code.
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

fs::path autostart_entry_path() {
  fs::path config = roaming_app_data_folder().value_or(temp_folder());
  return config / "autostart" / "zornivel-launcher.desktop";
}

Result<std::string> autostart_entry(const fs::path& program) {
  if (!entry_can_hold(program.native())) {
    return fail("the program path " + program.string() + " cannot be written into the start-up entry");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Веларин\n"
         "Exec=" +
         exec_argument(program.string()) +
         " --hidden\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(const fs::path& program) {
  Result<std::string> text = autostart_entry(program);
  if (!text) return fail(text.error());
  fs::path entry = autostart_entry_path();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  fs::path temp = entry;
  temp += ".zornivel-tmp";
  if (!ec) ec = write_file_flushed(temp, *text);
  if (!ec) ec = replace_file(temp, entry);
  if (ec) return fail("cannot write " + entry.string() + ": " + ec.message());
  return {};
}

Status disable_autostart() {
  std::error_code ec;
  fs::remove(autostart_entry_path(), ec);
  if (ec) return fail("cannot remove " + autostart_entry_path().string() + ": " + ec.message());
  return {};
}

std::optional<std::string> installed_autostart_entry() {
  std::ifstream in(autostart_entry_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<bool> autostart_enabled() {
  std::error_code ec;
  bool exists = fs::exists(autostart_entry_path(), ec);
  if (ec) return fail(ec.message());
  return exists;
}

}  // namespace zv::platform
