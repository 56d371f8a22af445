#!/usr/bin/env bash
# The cost of checking the saved files: a whole recovery of the benchmark card
# (camrescue-cli recover --deep-scan --yes: both passes) with --no-check and
# with the check (each saved file decoded or walked on a worker thread as it is
# closed), and the check alone over the saved files (camrescue-cli check, one
# thread).
#
#   bench/check.sh BUILD          (BUILD: a Release build folder)
#
# Prints the wall and CPU time of both runs, the wall time the check adds (as
# a share of the run without it; target: at most 30 % on two cores), and the
# files the check gets through per second and per CPU second on its own.
# BENCH_RUNS=N repeats each run N times and keeps the fastest.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_prepare "$build" "Check of saved files"

runs=${BENCH_RUNS:-1}
best() { if [ -z "$1" ] || awk -v a="$2" -v b="$1" 'BEGIN{exit !(a<b)}'; then echo "$2"; else echo "$1"; fi; }
plain= checked= plain_cpu= checked_cpu=
for ((i = 1; i <= runs; i++)); do
  for mode in plain checked; do
    dest=$work/$mode
    rm -rf -- "$dest"
    mkdir -p "$dest"
    extra=()
    [ "$mode" = plain ] && extra=(--no-check)
    load=$(bench_load)
    CAMRESCUE_REGISTRY=$reg bench_timed "$work/$mode" "$cli" recover --image "$card" --dest "$dest" --deep-scan --yes "${extra[@]}"
    [ "$T_RC" -eq 0 ] || [ "$T_RC" -eq 4 ] || { cat "$work/$mode.err" >&2; bench_die "recover failed (exit $T_RC)"; }
    cpu=$(bench_calc "$T_USER+$T_SYS")
    files=$(sed -n 's/^Total: \([0-9]*\) files.*/\1/p' "$work/$mode.out")
    counts=$(sed -n 's/^Checked: //p' "$work/$mode.out")
    printf 'recover %-8s %s s wall, CPU %s s, peak RSS %s MB, %s files%s (%s)\n' "$mode" "$T_WALL" "$cpu" \
      "$(bench_calc "$T_RSS_KB/1024" %.1f)" "${files:-?}" "${counts:+; $counts}" "$load"
    if [ "$mode" = plain ]; then plain=$(best "$plain" "$T_WALL"); plain_cpu=$cpu
    else checked=$(best "$checked" "$T_WALL"); checked_cpu=$cpu; fi
  done
  # The check alone, over the files the checked run saved.
  load=$(bench_load)
  bench_timed "$work/alone" "$cli" check --quiet "$work/checked/My Recovered Device"
  n=$(sed -n 's/^\([0-9]*\) files checked.*/\1/p' "$work/alone.err")
  cpu=$(bench_calc "$T_USER+$T_SYS")
  saved_mb=$(bench_calc "$(du -sb "$work/checked/My Recovered Device" | cut -f1)/1e6" %.0f)
  printf 'check alone: %s files (%s MB) in %s s wall, CPU %s s: %s files/s, %s MB/s, %s files per CPU second (%s)\n' \
    "$n" "$saved_mb" "$T_WALL" "$cpu" "$(bench_calc "$n/$T_WALL" %.0f)" "$(bench_calc "$saved_mb/$T_WALL" %.0f)" \
    "$(bench_calc "$n/$cpu" %.0f)" "$load"
  [ "$i" -lt "$runs" ] && rm -rf -- "$work/plain" "$work/checked"
done
added=$(awk -v a="$checked" -v b="$plain" 'BEGIN{printf "%.0f", (a-b)/b*100}')
echo "the check adds $(bench_calc "$checked-$plain") s wall to the run (${added} %; target: at most 30 %), CPU ${plain_cpu} -> ${checked_cpu} s"
bench_cleanup_dest "$work/plain"
bench_cleanup_dest "$work/checked"
