#!/usr/bin/env bash
# Benchmark of how economically the backup reads around bad sectors: read
# attempts of `camrescue-cli backup` against GNU ddrescue's for the same
# faults (target: at most 1.5 times as many), and that both end with the
# same map and the same image.
#
#   bench/backup-reads.sh BUILD
#
# The card is a sparse FAT32 image of BENCH_READS_MB MiB (default 1024) with
# BENCH_READS_BAD (default 200) bad sectors scattered over it. Both programs
# run under the same LD_PRELOAD library (readfault-shim.c, built here with cc)
# that fails every read touching a bad sector with EIO and counts the read
# attempts made on the card, so the faults and the counting are the same for
# both. ddrescue runs with its defaults (no retry passes), camrescue with
# --retries 0 to match.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/bench-common.bash"
bench_check_build "$build"
bench_need_time
command -v ddrescue >/dev/null && command -v ddrescuelog >/dev/null ||
  bench_die "GNU ddrescue is needed (package gddrescue; scripts/install-deps)"
command -v cc >/dev/null || bench_die "a C compiler is needed for the fault library (package gcc)"
cli=$build/bin/camrescue-cli
mb=${BENCH_READS_MB:-1024}
nbad=${BENCH_READS_BAD:-200}

root=${BENCH_DEST:-}
if [ -z "$root" ]; then
  root=$BENCH_CACHE
  [ "$(df -Pk /dev/shm | awk 'NR==2{print $4}')" -gt $(( mb * 1024 * 3 )) ] && root=/dev/shm
fi
mkdir -p "$root"
work=$(mktemp -d "$root/camrescue-reads-bench.XXXXXX")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
reg=$work/registry
bench_install "$build" "$reg"

cc -O2 -shared -fPIC -o "$work/readfault.so" "$here/readfault-shim.c" -ldl || bench_die "the fault library does not build"
card=$work/card.img
truncate -s "${mb}M" "$card"
mkfs.fat -F 32 --invariant -i 12345678 "$card" >/dev/null
sectors=$(( mb * 2048 ))
# Scattered, the same ones every run.
awk -v n="$nbad" -v s="$sectors" 'BEGIN { x = 12345; for (i = 0; i < n; i++) { x = (x * 1103515245 + 12345) % 2147483648; print 64 + x % (s - 64) } }' |
  sort -n -u >"$work/bad.txt"
nbad=$(wc -l <"$work/bad.txt")

echo "== Backup read attempts around bad sectors: camrescue against GNU ddrescue"
echo "card: ${mb} MiB sparse ($sectors sectors), $nbad scattered bad sectors; $(ddrescue --version | head -1)"

run() { # NAME COMMAND...
  local name=$1
  shift
  rm -f "$work/$name.count"
  READFAULT_FILE=$card READFAULT_SECTORS=$work/bad.txt READFAULT_COUNT=$work/$name.count LD_PRELOAD=$work/readfault.so \
    bench_timed "$work/$name" "$@"
  COUNT=$(sed -n 's/^reads=\([0-9]*\).*/\1/p' "$work/$name.count" | awk '{ s += $1 } END { print s + 0 }')
  FAILED=$(sed -n 's/.*failed=\([0-9]*\).*/\1/p' "$work/$name.count" | awk '{ s += $1 } END { print s + 0 }')
  printf '%-10s %8s read attempts (%s failed), %6s s wall, exit %s (%s)\n' "$name:" "$COUNT" "$FAILED" "$T_WALL" "$T_RC" "$(bench_load)"
}

run ddrescue ddrescue -q "$card" "$work/ddrescue.img" "$work/ddrescue.img.map"
[ "$T_RC" -eq 0 ] || { cat "$work/ddrescue.err" >&2; bench_die "ddrescue failed (exit $T_RC)"; }
theirs=$COUNT
run camrescue env CAMRESCUE_REGISTRY="$reg" CAMRESCUE_DRIVES="E=$card,removable" \
  "$cli" backup --drive E --to "$work/camrescue.img" --retries 0
[ "$T_RC" -eq 4 ] || { cat "$work/camrescue.err" >&2; bench_die "the backup did not end with unreadable sectors (exit $T_RC)"; }
ours=$COUNT

# The same bad sectors in both maps, and the same bytes in both images.
ddrescuelog -b 512 -l- "$work/ddrescue.img.map" >"$work/ddrescue.bad"
ddrescuelog -b 512 -l- "$work/camrescue.img.map" >"$work/camrescue.bad"
cmp -s "$work/ddrescue.bad" "$work/bad.txt" || echo "note: ddrescue's map does not list exactly the injected sectors"
if cmp -s "$work/camrescue.bad" "$work/ddrescue.bad" && cmp -s "$work/camrescue.img" "$work/ddrescue.img"; then
  echo "maps and images: the same"
else
  echo "maps or images differ"
  exit 1
fi
echo "camrescue / ddrescue read attempts: $(awk -v a="$ours" -v b="$theirs" 'BEGIN{printf "%.2fx", (b > 0 ? a/b : 0)}') (target: at most 1.5x)"
