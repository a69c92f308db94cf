// What every benchmark prints: the spread of repeated measurements and the
// machine's load while they ran (the machines are shared, so figures scatter),
// and one line per figure for the table of scripts/bench.sh.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zv::bench {

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

// The first three fields of /proc/loadavg.
inline std::string load_average() {
  char text[64] = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = 0;
    std::fclose(f);
  }
  std::string load = text;
  for (int field = 0, at = 0; at < static_cast<int>(load.size()); ++at) {
    if (load[at] == ' ' && ++field == 3) return load.substr(0, at);
  }
  return load;
}

// The figure as one line for scripts/bench.sh to gather into its table,
//   figure <TAB> what <TAB> value <TAB> unit <TAB> tool <TAB> tool's value <TAB> ours/theirs <TAB> goal <TAB> load
// appended to the file named by ZV_FIGURES, or on standard output without one.
// A system tool's figure is measured in the same rounds as ours, doing the
// same work; `ratio` is ours/theirs, the median of the rounds' ratios where
// there are rounds. The goal says what the figure should be and whether it
// is; the load is the machine's as the figure is given.
inline void figure(std::string_view what, double value, std::string_view unit, std::string_view tool = {},
                   double theirs = 0, double ratio = 0, std::string_view goal = {}) {
  const char* path = std::getenv("ZV_FIGURES");
  FILE* out = path && *path ? std::fopen(path, "a") : stdout;
  if (!out) return;
  auto text = [](std::string_view s) { return static_cast<int>(s.size()); };
  auto chars = [](std::string_view s) { return s.empty() ? "" : s.data(); };  // an empty view may hold no pointer
  std::fprintf(out, "figure\t%.*s\t%.6g\t%.*s\t%.*s\t", text(what), chars(what), value, text(unit), chars(unit),
               text(tool), chars(tool));
  if (!tool.empty()) std::fprintf(out, "%.6g\t%.4g", theirs, ratio);
  else std::fputc('\t', out);
  std::fprintf(out, "\t%.*s\t%s\n", text(goal), chars(goal), load_average().c_str());
  if (out != stdout) std::fclose(out);
}

// A goal of at most `limit` (a ratio or a figure), and whether `value` meets it.
inline std::string at_most(double value, double limit, std::string_view unit = "x") {
  char text[96];
  std::snprintf(text, sizeof text, "at most %.4g%.*s, %s", limit, static_cast<int>(unit.size()), unit.data(),
                value <= limit ? "met" : "not met");
  return text;
}

}  // namespace zv::bench
