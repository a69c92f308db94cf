// Any bytes: the KeyValues parser either refuses them or gives a tree whose
// offsets point at the quotes and braces they name, and the option edit of a
// parsed localconfig.vdf keeps every original byte and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/steamcfg.h"
#include "game/vdf.h"

namespace {

void check_offsets(std::string_view text, const std::vector<zv::VdfNode>& nodes) {
  for (const zv::VdfNode& node : nodes) {
    if (node.key_start >= text.size() || text[node.key_start] != '"') std::abort();
    if (node.end >= text.size() || node.end <= node.key_start) std::abort();
    if (text[node.end] != (node.children() ? '}' : '"')) std::abort();
    if (node.children()) check_offsets(text, *node.children());
  }
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = zv::parse_vdf_tree(text);
  if (!tree) return 0;
  check_offsets(text, *tree);
  if (auto edited = zv::add_debugscripts_option(text)) {
    if (!is_subsequence(text, *edited)) std::abort();
    auto record = zv::describe_steam_localconfig("f", *edited, {});
    if (!record.has_game || !record.has_flag) std::abort();
  }
  return 0;
}
