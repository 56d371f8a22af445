#!/usr/bin/env bash
# The exFAT file system pass on a 64 GB card: camrescue-cli recover
# --no-deep-scan on a sparse 64 GB exFAT image with a few thousand photos (one
# in seven deleted), made once by make-exfat-bench-card.py (mkfs.exfat and
# exfat-fuse on a loop device; needs root) and kept in BENCH_CACHE.
#
#   bench/exfatpass.sh BUILD          (BUILD: a Release build folder)
#
# Two runs, each timed by /usr/bin/time -v (wall time, CPU, peak memory):
#  - on the image file: the holes of the sparse file are passed over by the
#    search for old folders in free clusters;
#  - on a loop device over the same image: a block device has no holes, so the
#    search reads the first sector of every free cluster, as on a real card
#    (from the page cache here, so a card's own latency comes on top).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_check_build "$build"
if [ "$(id -u)" -ne 0 ] || ! command -v mkfs.exfat >/dev/null || ! command -v mount.exfat-fuse >/dev/null; then
  echo "exfatpass: skipped: needs root, mkfs.exfat (exfatprogs) and exfat-fuse to make the card"
  exit 0
fi
[ -x /usr/bin/time ] || bench_need_time
files=${BENCH_EXFAT_FILES:-3000}
mkdir -p "$BENCH_CACHE"
key=$(sha256sum "$bench_here/make-exfat-bench-card.py" | cut -c1-12)
card=$BENCH_CACHE/exfat-64g-$files-$key.img
if [ ! -s "$card" ]; then
  find "$BENCH_CACHE" -maxdepth 1 -name 'exfat-64g-*' -delete
  echo "generating the exFAT benchmark card $card (once)" >&2
  PYTHONDONTWRITEBYTECODE=1 "$(bench_python)" "$bench_here/make-exfat-bench-card.py" --files "$files" "$card" >&2
fi
work=$(mktemp -d "${BENCH_DEST:-/dev/shm}/camrescue-exfat-bench.XXXXXX")
loop=
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf -- "$work"
}
trap cleanup EXIT
reg=$work/registry
bench_install "$build" "$reg"
echo "== exFAT file system pass benchmark"
echo "card: $card ($(stat -c %s "$card") bytes, $(du -k "$card" | cut -f1) KiB on disk)"
[ -f "${card%.img}.txt" ] && sed 's/^/card: /' "${card%.img}.txt"

one_run() {
  local label=$1 source=$2
  local dest=$work/$label
  rm -rf -- "$dest"
  mkdir -p "$dest"
  local load
  load=$(bench_load)
  local rc=0
  CAMRESCUE_REGISTRY=$reg /usr/bin/time -v "$build/bin/camrescue-cli" recover --image "$source" --dest "$dest" \
    --no-deep-scan --yes >"$work/$label.out" 2>"$work/$label.err" || rc=$?
  [ "$rc" -eq 0 ] || { tail -20 "$work/$label.err" >&2; bench_die "camrescue-cli recover failed (exit $rc)"; }
  local wall user sys rss saved
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$label.err")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/$label.err")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/$label.err")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$label.err")
  saved=$(sed -n 's/^Vudev Azoz: \([0-9]*\) files.*/\1/p' "$work/$label.out")
  printf 'exFAT pass (%s): wall %s, user %s s, sys %s s, peak RSS %s MB, %s files saved (%s)\n' \
    "$label" "$wall" "$user" "$sys" "$(bench_calc "$rss/1024" %.1f)" "${saved:-?}" "$load"
  rm -rf -- "$dest"
}

one_run "image file" "$card"
loop=$(losetup -r -f --show "$card")
one_run "loop device, every free cluster read" "$loop"
