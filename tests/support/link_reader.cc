/*
 * Reads a link file with a tool other than the launcher's own code, so tests can compare the two.
 * On Windows the shell's COM object loads the file and is asked for each field; elsewhere the
 * printed output of lnkinfo is split into a map from which the same four fields are taken.
 * as_read_apart prepares the expected side of the comparison, changing the target only under Wine.
 */
#include "support/link_reader.h"

#include "base/unicode.h"
#include "support/wine.h"

#ifdef _WIN32
// clang-format off
#include "platform/win/wide.h"
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on
#else
#include <array>
#include <cstdio>
#include <map>
#include <string>
#endif

namespace zv::testing {

#ifdef _WIN32

namespace {

// Releases a COM interface when it goes out of scope.
template <class Interface>
struct Held {
  Interface* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

}  // namespace

std::optional<ShellLink> read_link_apart(const std::filesystem::path& file) {
  const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<ShellLink> read;
  {
    // The inner block ends before CoUninitialize, so both interfaces are released while COM is
    // still up.
    Held<IShellLinkW> link;
    Held<IPersistFile> persist;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link.p))) &&
        SUCCEEDED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist.p))) &&
        SUCCEEDED(persist.p->Load(file.c_str(), STGM_READ))) {
      wchar_t target[INFOTIPSIZE] = L"", arguments[INFOTIPSIZE] = L"", folder[INFOTIPSIZE] = L"",
              icon[INFOTIPSIZE] = L"";
      int icon_index = 0;
      // The raw path keeps environment variables such as %WINDIR% unexpanded, as the file holds
      // them.
      link.p->GetPath(target, INFOTIPSIZE, nullptr, SLGP_RAWPATH);
      link.p->GetArguments(arguments, INFOTIPSIZE);
      link.p->GetWorkingDirectory(folder, INFOTIPSIZE);
      link.p->GetIconLocation(icon, INFOTIPSIZE, &icon_index);
      read = ShellLink{platform::narrow(target), platform::narrow(arguments), platform::narrow(folder),
                       platform::narrow(icon)};
    }
  }
  // Only a successful CoInitializeEx may be balanced by this call.
  if (SUCCEEDED(started)) CoUninitialize();
  return read;
}

#else

namespace {

// The tool's "name : value" lines ("Local path", "Working directory", …).
std::map<std::string, std::string> lnkinfo_fields(const std::filesystem::path& file) {
  std::map<std::string, std::string> fields;
  FILE* pipe = ::popen(("lnkinfo '" + file.string() + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return fields;
  std::array<char, 8192> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) {
    std::string line(buffer.data());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const std::size_t colon = line.find(": ");
    // Field lines begin with a tab; headings and blank lines are passed over. A line "\tLocal
    // path\t: C:\a" gives the name "Local path", its trailing tab trimmed below, and the value
    // "C:\a".
    if (line.empty() || line[0] != '\t' || colon == std::string::npos) continue;
    std::string name = line.substr(1, colon - 1);
    while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
    fields[name] = line.substr(colon + 2);
  }
  ::pclose(pipe);
  return fields;
}

}  // namespace

std::optional<ShellLink> read_link_apart(const std::filesystem::path& file) {
  std::map<std::string, std::string> fields = lnkinfo_fields(file);
  // No field at all means the tool is absent or could not read the file. A single missing field
  // becomes an empty text instead.
  if (fields.empty()) return std::nullopt;
  return ShellLink{fields["Local path"], fields["Command line arguments"], fields["Working directory"],
                   fields["Icon location"]};
}

#endif

ShellLink as_read_apart(ShellLink link) {
  if (!under_wine()) return link;
  std::string ansi;
  for (std::size_t at = 0; at < link.target.size();) {
    const std::int32_t c = next_code_point(link.target, at);
    // One `?` for each UTF-16 unit.
    if (c >= 0 && c < 0x80) {
      ansi += static_cast<char>(c);
    } else {
      ansi.append(c >= 0x10000 ? 2 : 1, '?');
    }
  }
  link.target = ansi;
  return link;
}

}  // namespace zv::testing
