// The fields of a Shell Link file as liblnk's `lnkinfo` reads them: a reader
// of the format written apart from the launcher's own.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace zv::testing {

// "Local path", "Working directory", "Command line arguments", "Icon
// location" and the tool's other "name : value" lines; empty when the tool
// cannot read the file.
inline std::map<std::string, std::string> lnkinfo_fields(const std::filesystem::path& file) {
  std::map<std::string, std::string> fields;
  FILE* pipe = ::popen(("lnkinfo '" + file.string() + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return fields;
  std::array<char, 8192> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) {
    std::string line(buffer.data());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const std::size_t colon = line.find(": ");
    if (line.empty() || line[0] != '\t' || colon == std::string::npos) continue;
    std::string name = line.substr(1, colon - 1);
    while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
    fields[name] = line.substr(colon + 2);
  }
  ::pclose(pipe);
  return fields;
}

}  // namespace zv::testing
