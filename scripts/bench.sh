#!/usr/bin/env bash
# Builds the benchmarks optimised (the release configuration) into build/bench,
# runs them, all or the ones named (bench.sh manifest vdf), each printing its
# figures, and ends with one table of every figure: ours, and beside it the
# system tool's (sha256sum, curl, cp, openssl) measured in the same rounds
# with the ratio ours/theirs. The table is kept in build/bench/figures.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/offline.sh
bash scripts/setup.sh
bash scripts/page.sh
if [ $# -eq 0 ]; then
  set -- $(basename -s .cc bench/*.cc)
fi
targets=("${@/#/bench_}")
if [ ! -f build/bench/build.ninja ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON >/dev/null
fi
cmake --build build/bench --target "${targets[@]}"

# Each benchmark writes one line per figure here (bench/figures.h).
figures=build/bench/figures
rm -rf "$figures" && mkdir -p "$figures"

# The memory benchmark opens the launcher's window.
display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=(xvfb-run -a); fi
failed=()
for name in "$@"; do
  echo "== bench_$name"
  # Nothing a benchmark runs reaches beyond this machine.
  ZV_FIGURES="$figures/$name.tsv" offline "${display[@]}" "build/bench/bench/bench_$name" || failed+=("$name")
done

table() {
  awk -F'\t' '
    function number(v) { return v >= 10000 || v <= -10000 ? sprintf("%.0f", v) : sprintf("%.4g", v) }
    FNR == 1 { bench = FILENAME; sub(/.*\//, "", bench); sub(/\.tsv$/, "", bench) }
    $1 == "figure" {
      n++
      name = $2; gsub(/  +/, " ", name); sub(/:$/, "", name)
      cell[n, 1] = bench; cell[n, 2] = name; cell[n, 3] = number($3) " " $4
      cell[n, 4] = $5; cell[n, 5] = $5 == "" ? "" : number($6) " " $4
      cell[n, 6] = $5 == "" ? "" : sprintf("%.2fx", $7)
    }
    END {
      split("benchmark|figure|ours|system tool|theirs|ours/theirs", head, "|")
      for (c = 1; c <= 6; c++) { cell[0, c] = head[c]; width[c] = length(head[c]) }
      for (r = 1; r <= n; r++) for (c = 1; c <= 6; c++) if (length(cell[r, c]) > width[c]) width[c] = length(cell[r, c])
      for (r = 0; r <= n; r++) {
        line = ""
        for (c = 1; c <= 6; c++) line = line sprintf("%" (c >= 3 && c != 4 ? "" : "-") width[c] "s  ", cell[r, c])
        sub(/ +$/, "", line)
        print line
        if (r == 0) { rule = line; gsub(/./, "-", rule); print rule }
      }
    }' "$figures"/*.tsv
}
echo
echo "== figures ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
if compgen -G "$figures/*.tsv" >/dev/null; then
  table | tee build/bench/figures.txt
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
