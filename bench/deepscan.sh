#!/usr/bin/env bash
# Whole-run benchmark of the Deep Scan: camrescue-cli recover --deep-scan-only
# --no-check (the check of the saved files has its own benchmark, check.sh)
# over the generated benchmark card (a 2 GiB FAT32 camera card: photos,
# movies, deleted files), read from the page cache.
#
#   bench/deepscan.sh BUILD          (BUILD: a Release build folder)
#
# Prints, from one run: MB/s (10^6 bytes per second of image), CPU seconds
# (user + sys), peak memory, the speed as a fraction of `cat IMAGE > /dev/null`
# from the page cache (timed in the same run), and the files found. Beside it:
# the time `cat IMAGE > FILE` takes into the result folder (faster of two), the floor for a
# carver that writes most of the card out again, as this one does.
#
# BENCH_PEERS=1 also runs the Debian carvers on the same image - photorec
# (batch mode, every file type, paranoid checks off), foremost -q (its JPEG,
# AVI, MOV, MPEG and WAV carvers; BENCH_FOREMOST_TYPES) and recoverjpeg -
# installing the packages testdisk, foremost and recoverjpeg with apt-get when
# they are missing and this runs as root, and prints our speed as a ratio to
# each. BENCH_PEERS=all adds photorec in its default mode (paranoid checks,
# which decode every JPEG: over half an hour on this card). A peer still
# running after BENCH_PEER_TIMEOUT seconds (default 900) is stopped and
# reported as slower than the card size over that time.
# BENCH_RUNS=N repeats our run N times (each line printed). See bench-common.bash
# for the card and result folder settings.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_prepare "$build" "Deep Scan benchmark"

runs=${BENCH_RUNS:-1}
ours_wall=
for ((i = 1; i <= runs; i++)); do
  dest=$work/ours
  rm -rf -- "$dest"
  mkdir -p "$dest"
  load=$(bench_load)
  CAMRESCUE_REGISTRY=$reg bench_timed "$work/ours" "$cli" recover --image "$card" --dest "$dest" --deep-scan-only --yes --no-check
  if [ "$T_RC" -ne 0 ]; then
    cat "$work/ours.err" >&2
    bench_die "camrescue-cli recover failed (exit $T_RC)"
  fi
  found=$(sed -n 's/^Deep Scan: \([0-9]*\) files.*/\1/p' "$work/ours.out")
  out_bytes=$(du -sb "$dest" | cut -f1)
  mbps=$(bench_mbps "$bytes" "$T_WALL")
  cpu=$(bench_calc "$T_USER+$T_SYS")
  printf 'camrescue Deep Scan: %s s, %s MB/s, CPU %s s (user %s, sys %s; %s MB per CPU second), peak RSS %s MB, %s of cat, %s of the copy, %s files (%s MB written) (%s)\n' \
    "$T_WALL" "$mbps" "$cpu" "$T_USER" "$T_SYS" "$(bench_mbps "$bytes" "$cpu")" "$(bench_calc "$T_RSS_KB/1024" %.1f)" \
    "$(awk -v c="$CAT_S" -v w="$T_WALL" 'BEGIN{printf "%.2fx", c/w}')" \
    "$(awk -v c="$COPY_S" -v w="$T_WALL" 'BEGIN{printf "%.2fx", c/w}')" "${found:-?}" \
    "$(bench_calc "$out_bytes/1e6" %.0f)" "$load"
  if [ -z "$ours_wall" ] || awk -v a="$T_WALL" -v b="$ours_wall" 'BEGIN{exit !(a<b)}'; then ours_wall=$T_WALL; fi
  bench_cleanup_dest "$dest"
done
ours_mbps=$(bench_mbps "$bytes" "$ours_wall")
echo "target: 3000 MB/s or more from the page cache; ours ${ours_mbps} MB/s"

case "${BENCH_PEERS:-0}" in 1 | all) ;; *) exit 0 ;; esac

# ---- peers
need=()
command -v photorec >/dev/null || need+=(testdisk)
command -v foremost >/dev/null || need+=(foremost)
command -v recoverjpeg >/dev/null || need+=(recoverjpeg)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${need[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null ||
      echo "note: apt-get could not install ${need[*]}" >&2
  else
    echo "note: not installed: ${need[*]} (apt-get install ${need[*]})" >&2
  fi
fi

fastest=
fastest_name=
peer_timeout=${BENCH_PEER_TIMEOUT:-900}
peer() {  # peer NAME DEST COUNT-CMD -- CMD...
  local name=$1 dest=$2 count=$3
  shift 4
  rm -rf -- "$dest"
  mkdir -p "$dest"
  local load
  load=$(bench_load)
  bench_timed "$work/peer" timeout "$peer_timeout" bash -c "cd \"$dest\" && exec \"\$@\"" _ "$@"
  local files
  files=$(eval "$count")
  local pmbps more=""
  pmbps=$(bench_mbps "$bytes" "$T_WALL")
  if [ "$T_RC" -eq 124 ]; then
    more="stopped after ${peer_timeout} s, "
    pmbps="< $pmbps"
  fi
  printf '%-24s %s%s s, %s MB/s, CPU %s s, peak RSS %s MB, %s files, exit %s; camrescue is %s%sx its speed (%s)\n' \
    "$name:" "$more" "$T_WALL" "$pmbps" "$(bench_calc "$T_USER+$T_SYS")" "$(bench_calc "$T_RSS_KB/1024" %.1f)" "$files" "$T_RC" \
    "$([ "$T_RC" -eq 124 ] && echo "> ")" "$(awk -v p="$T_WALL" -v o="$ours_wall" 'BEGIN{printf "%.2f", p/o}')" "$load"
  if [ "$T_RC" -ne 124 ] && { [ -z "$fastest" ] || awk -v a="$T_WALL" -v b="$fastest" 'BEGIN{exit !(a<b)}'; }; then
    fastest=$T_WALL
    fastest_name=$name
  fi
  bench_cleanup_dest "$dest"
}

if command -v photorec >/dev/null; then
  d=$work/photorec
  if [ "$BENCH_PEERS" = all ]; then
    peer "photorec" "$d" "find '$d' -path '*/out.*' -type f ! -name report.xml | wc -l" -- \
      photorec /log /d "$d/out" /cmd "$card" partition_none,fileopt,everything,enable,wholespace,search
  fi
  peer "photorec paranoid_no" "$d" "find '$d' -path '*/out.*' -type f ! -name report.xml | wc -l" -- \
    photorec /log /d "$d/out" /cmd "$card" partition_none,options,paranoid_no,fileopt,everything,enable,wholespace,search
fi
if command -v foremost >/dev/null; then
  d=$work/foremost
  peer "foremost -q" "$d" "find '$d/out' -type f ! -name audit.txt | wc -l" -- \
    foremost -q -t "${BENCH_FOREMOST_TYPES:-jpg,avi,mov,mpg,wav}" -i "$card" -o "$d/out"
fi
if command -v recoverjpeg >/dev/null; then
  d=$work/recoverjpeg
  peer "recoverjpeg" "$d" "find '$d/out' -type f | wc -l" -- \
    bash -c 'mkdir -p "$1" && exec recoverjpeg -q -o "$1" "$2"' _ "$d/out" "$card"
fi
if [ -n "$fastest" ]; then
  echo "fastest peer: $fastest_name ($(bench_mbps "$bytes" "$fastest") MB/s); camrescue is" \
    "$(awk -v p="$fastest" -v o="$ours_wall" 'BEGIN{printf "%.2f", p/o}')x its speed (target: 4x or more)"
fi
