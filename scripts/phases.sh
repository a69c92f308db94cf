# Sourced by scripts/test.sh: runs the test command's phases and prints each
# one's time at the end. `planned_phases NAME…` names every phase in order, so
# that after a failure the summary lists the failed phase with its time and
# every later one as skipped; `phase NAME COMMAND…` runs one; the EXIT trap
# calls `print_phase_times`.

phase_names=()
phase_times=()
phase_running=
phase_last=
phase_began=0

planned_phases() { phase_names=("$@"); }

phase() {
  phase_running=$1 phase_began=$SECONDS
  shift
  "$@"
  phase_times+=("$(printf '%-34s %4d s' "$phase_running" $((SECONDS - phase_began)))")
  phase_last=$phase_running phase_running=
}

print_phase_times() {
  local status=$? name stopped=${phase_running:-${phase_last:-}} after=false
  echo
  echo "== time of each phase ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
  [ ${#phase_times[@]} -eq 0 ] || printf '%s\n' "${phase_times[@]}"
  if [ "$status" -ne 0 ]; then
    [ -z "$phase_running" ] || printf '%-34s %4d s, failed\n' "$phase_running" $((SECONDS - phase_began))
    for name in "${phase_names[@]}"; do
      if $after; then printf '%-34s skipped\n' "$name"; fi
      [ "$name" != "$stopped" ] || after=true
    done
    # Stopped before its first phase ended.
    if [ -z "$stopped" ]; then printf '%-34s skipped\n' "${phase_names[@]}"; fi
  fi
  printf '%-34s %4d s%s\n' "in all" "$SECONDS" "$([ "$status" -eq 0 ] || echo ", stopped by a failure")"
}
