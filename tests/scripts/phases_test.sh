#!/usr/bin/env bash
# The test command's summary after a failed phase: the phases before it with
# their times, the failed one with its time, every later one as skipped, and
# the whole run as stopped; after a whole run, every phase and no failure.
set -euo pipefail
phases=$(cd "$(dirname "$0")/../../scripts" && pwd)/phases.sh

summary() {
  bash -c '
    set -euo pipefail
    source "$1"
    planned_phases one two three four
    trap print_phase_times EXIT
    phase one true
    phase two "$2"
    phase three true
    phase four true
  ' summary "$phases" "$1" | sed -n '/^== time of each phase/,$p' | tail -n +2 | sed -E 's/ +[0-9]+ s/ N s/'
}

expect() {
  [ "$1" = "$2" ] || { printf 'the summary after %s:\n%s\nexpected:\n%s\n' "$3" "$1" "$2" >&2; exit 1; }
}

expect "$(summary false || true)" "$(printf '%s\n' \
  'one N s' 'two N s, failed' 'three                              skipped' 'four                               skipped' \
  'in all N s, stopped by a failure')" "a failed second phase"
expect "$(summary true)" "$(printf '%s\n' 'one N s' 'two N s' 'three N s' 'four N s' 'in all N s')" "a whole run"
echo "The summary names the failed phase with its time and the skipped ones."
