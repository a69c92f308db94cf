// Recipe documents against damaged input: the input is built as a recipe
// over a small game folder. Nothing may crash, hang, read outside the game
// folder or write more than the header's size.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/assembly.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zv-assembly-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d / "game/content");
    std::ofstream(d / "game/content/a.bundle", std::ios::binary) << std::string(64, 'g');
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path document = folder() / "recipe";
  std::ofstream(document, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  zv::ProgressTracker tracker(zv::new_install_progress("voice", "v", "", 0, 0, zv::phase::kSwap));
  (void)zv::build_from_recipe(document, folder() / "game", folder() / "out/built.bin", tracker);
  (void)zv::read_recipe_header(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
