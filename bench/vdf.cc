// Parses a generated localconfig.vdf of about 5 MB (many app blocks, as an
// account with a large library has) and prints how long the parse, the
// account record and the option edit take.
#include <chrono>
#include <cstdio>
#include <string>

#include "figures.h"
#include "game/steamcfg.h"
#include "game/vdf.h"
#include "localconfig_fixture.h"

namespace {

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main() {
  const std::string text = zv::bench::generated_localconfig(5 * 1024 * 1024);
  std::size_t nodes = 0;
  const double parse = best_ms(10, [&] { nodes = zv::parse_vdf_tree(text)->size(); });
  bool flag = true;
  const double record = best_ms(10, [&] { flag = zv::describe_steam_localconfig("f", text, {}).has_flag; });
  std::size_t edited = 0;
  const double edit = best_ms(10, [&] { edited = zv::add_debugscripts_option(text)->size(); });
  std::printf("localconfig.vdf of %zu bytes (%zu top-level node, option %s)\n", text.size(), nodes,
              flag ? "present" : "missing");
  std::printf("parse_vdf_tree:             %8.2f ms (%.0f MB/s)\n", parse, text.size() / 1e3 / parse);
  std::printf("account record:             %8.2f ms\n", record);
  std::printf("parse + plan + insert:      %8.2f ms (%zu bytes out)\n", edit, edited);
  zv::bench::figure("localconfig.vdf of 5 MiB, parse", parse, "ms");
  zv::bench::figure("localconfig.vdf of 5 MiB, parse + plan + insert", edit, "ms");
}
