#!/usr/bin/env bash
# Whole-run benchmark of the file system pass (Vudev Azoz): camrescue-cli
# recover --no-deep-scan over the generated benchmark card (a 2 GiB FAT32
# camera card of photos, some movies, deleted files), read from the page cache.
#
#   bench/fatpass.sh BUILD          (BUILD: a Release build folder)
#
# Prints MB/s of image size (10^6 bytes per second), CPU seconds, peak memory,
# the files saved, and the speed as a fraction of `cat IMAGE > /dev/null` from
# the page cache timed in the same run. The pass saves every live and
# recoverable deleted file, so the time `cat IMAGE > FILE` takes into the
# result folder is printed beside it too.
# BENCH_RUNS=N repeats the run N times. See bench-common.bash for the card and
# result folder settings.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_prepare "$build" "File system pass benchmark"

runs=${BENCH_RUNS:-1}
for ((i = 1; i <= runs; i++)); do
  dest=$work/ours
  rm -rf -- "$dest"
  mkdir -p "$dest"
  load=$(bench_load)
  CAMRESCUE_REGISTRY=$reg bench_timed "$work/ours" "$cli" recover --image "$card" --dest "$dest" --no-deep-scan --yes
  if [ "$T_RC" -ne 0 ]; then
    cat "$work/ours.err" >&2
    bench_die "camrescue-cli recover failed (exit $T_RC)"
  fi
  saved=$(sed -n 's/^Vudev Azoz: \([0-9]*\) files.*/\1/p' "$work/ours.out")
  out_bytes=$(du -sb "$dest" | cut -f1)
  cpu=$(bench_calc "$T_USER+$T_SYS")
  printf 'camrescue file system pass: %s s, %s MB/s, CPU %s s (user %s, sys %s; %s MB per CPU second), peak RSS %s MB, %s of cat, %s of the copy, %s files (%s MB written) (%s)\n' \
    "$T_WALL" "$(bench_mbps "$bytes" "$T_WALL")" "$cpu" "$T_USER" "$T_SYS" "$(bench_mbps "$bytes" "$cpu")" \
    "$(bench_calc "$T_RSS_KB/1024" %.1f)" \
    "$(awk -v c="$CAT_S" -v w="$T_WALL" 'BEGIN{printf "%.2fx", c/w}')" \
    "$(awk -v c="$COPY_S" -v w="$T_WALL" 'BEGIN{printf "%.2fx", c/w}')" "${saved:-?}" \
    "$(bench_calc "$out_bytes/1e6" %.0f)" "$load"
  bench_cleanup_dest "$dest"
done
