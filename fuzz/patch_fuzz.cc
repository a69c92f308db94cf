// The voice-bank patch against damaged input: the input is applied once as a
// patch file to a small valid bank, and once as a bank patched by a valid
// patch. Neither may crash, hang, or allocate what the files cannot hold.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/patch.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string valid_bank() {
  std::string bank = "CPSW" + std::string(6, '\0') + "\x02";
  bank.resize(11 + 80 + 16, '\0');
  const std::uint32_t words[2][10] = {{1 ^ zv::kLineIdMask, 0, 91, 0, 4, 0, 95, 0, 4, 0},
                                      {2 ^ zv::kLineIdMask, 0, 99, 0, 4, 0, 103, 0, 4, 0}};
  for (int r = 0; r < 2; ++r) {
    for (int w = 0; w < 10; ++w) {
      for (int b = 0; b < 4; ++b) bank[11 + 40 * r + 4 * w + b] = static_cast<char>(words[r][w] >> (8 * b));
    }
  }
  return bank;
}

std::string valid_patch() {
  std::string header = R"({"entries":[{"id":"0x00000001","wave":[0,2],"anim":[2,6]},{"id":"0x00000002","wave":[0,8]}]})";
  std::string patch = "ZNPATCH1";
  for (int b = 0; b < 4; ++b) patch.push_back(static_cast<char>(header.size() >> (8 * b)));
  return patch + header + "abcdefgh";
}

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zv-patch-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path bank = folder() / "bank.w3speech";
  const fs::path patch = folder() / "patch.znpatch";

  put(bank, valid_bank());
  put(patch, input);
  (void)zv::apply_bank_patch(patch, bank, nullptr);

  put(bank, input);
  put(patch, valid_patch());
  (void)zv::apply_bank_patch(patch, bank, nullptr);
  return 0;
}
