// A generated localconfig.vdf of a Steam account with a large library: many
// app blocks, then the game's block with its launch options.
#pragma once

#include <cstddef>
#include <string>

namespace zv::bench {

inline std::string generated_localconfig(std::size_t target_bytes) {
  std::string apps;
  for (int app = 10; apps.size() < target_bytes; app += 10) {
    apps += "\t\t\t\t\t\"" + std::to_string(app) + "\"\n\t\t\t\t\t{\n";
    apps +=
        "\t\t\t\t\t\t\"LastPlayed\"\t\t\"1700000000\"\n\t\t\t\t\t\t\"Playtime\"\t\t\"" + std::to_string(app) + "\"\n";
    apps += "\t\t\t\t\t\t\"cloud\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"last_sync_state\"\t\t\"synchronized\"\n";
    apps += "\t\t\t\t\t\t\t\"quota_files\"\t\t\"12\"\n\t\t\t\t\t\t}\n";
    apps += "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-novid \\\"quoted\\\"\"\n\t\t\t\t\t}\n";
  }
  apps += "\t\t\t\t\t\"292030\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-dx11\"\n\t\t\t\t\t}\n";
  return "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         "\t\t\t\t\"apps\"\n\t\t\t\t{\n" +
         apps + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

}  // namespace zv::bench
