#!/usr/bin/env bash
# Benchmark of the backup of a failing card: the first pass (large reads,
# bad areas skipped) over a card with 1 % bad sectors in ten clusters, against
# the backup of the same card without bad sectors (target: within 2x).
#
#   bench/backup.sh BUILD          (BUILD: a Release build folder)
#
# The card is an image of BENCH_BACKUP_MB MiB (default 3072) of random bytes
# behind a FAT32 boot sector, read from the page cache; the bad sectors are
# the drive map's fault injection (bad=...), so a failing read costs what
# the program does around it, not what a dying card's firmware does. The
# image is written under BENCH_DEST (default /dev/shm when it has room).
# Prints wall time, MB/s of card, CPU seconds and the ratio of the two runs.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_check_build "$build"
bench_need_time
cli=$build/bin/camrescue-cli
mb=${BENCH_BACKUP_MB:-3072}

mkdir -p "$BENCH_CACHE"
card=$BENCH_CACHE/backup-card-${mb}m.img
(
  flock 9
  if [ ! -s "$card" ]; then
    echo "generating the backup benchmark card $card (once)" >&2
    rm -f "$card.tmp"
    truncate -s "${mb}M" "$card.tmp"
    mkfs.fat -F 32 --invariant -i 12345678 "$card.tmp" >/dev/null
    # Random bytes after the first 32 MiB (the boot sector and tables stay).
    head -c "$(( (mb - 32) * 1024 * 1024 ))" /dev/urandom |
      dd of="$card.tmp" bs=1M seek=32 conv=notrunc iflag=fullblock status=none
    mv "$card.tmp" "$card"
  fi
) 9>"$BENCH_CACHE/.backup-lock" || bench_die "the card could not be made"
bytes=$(stat -c %s "$card")
sectors=$(( bytes / 512 ))

# 1 % of the sectors, in ten clusters spread over the card.
per=$(( sectors / 100 / 10 ))
bad=""
for ((i = 0; i < 10; i++)); do
  first=$(( sectors / 10 * i + sectors / 20 ))
  bad+="${bad:++}$first-$(( first + per - 1 ))"
done

root=${BENCH_DEST:-}
if [ -z "$root" ]; then
  root=$BENCH_CACHE
  [ "$(df -Pk /dev/shm | awk 'NR==2{print $4}')" -gt $(( bytes * 3 / 1024 )) ] && root=/dev/shm
fi
work=$(mktemp -d "$root/camrescue-backup-bench.XXXXXX")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
reg=$work/registry
bench_install "$build" "$reg"

echo "== Backup of a failing card: first pass against a clean backup"
echo "card: $card ($(bench_calc "$bytes/1e9") GB, $sectors sectors); bad: 10 clusters of $per sectors ($(( per * 10 )) sectors, 1 %)"
echo "image written under $root"
bench_cat "$card"
echo "cat from page cache: ${CAT_S} s, $(bench_mbps "$bytes" "$CAT_S") MB/s ($(bench_load))"

run() { # NAME DRIVES ARGS...
  local name=$1 drives=$2
  shift 2
  rm -f "$work/$name.img" "$work/$name.img.map"
  local load
  load=$(bench_load)
  CAMRESCUE_REGISTRY=$reg CAMRESCUE_DRIVES=$drives bench_timed "$work/$name" \
    "$cli" backup --drive E --to "$work/$name.img" "$@"
  printf '%-34s %7s s, %5s MB/s, CPU %s s (user %s, sys %s), exit %s (%s)\n' "$name:" "$T_WALL" \
    "$(bench_mbps "$bytes" "$T_WALL")" "$(bench_calc "$T_USER+$T_SYS")" "$T_USER" "$T_SYS" "$T_RC" "$load"
  rm -f "$work/$name.img"
}

run clean-backup "E=$card,removable"
[ "$T_RC" -eq 0 ] || { cat "$work/clean-backup.err" >&2; bench_die "the clean backup failed"; }
clean=$T_WALL
run failing-card-first-pass "E=$card,removable,bad=$bad" --first-pass
[ "$T_RC" -eq 3 ] || { cat "$work/failing-card-first-pass.err" >&2; bench_die "the first pass failed (exit $T_RC)"; }
first=$T_WALL
grep -h 'first pass done' "$work/failing-card-first-pass.err" || true
# Once more: the first run into a tmpfs pays for reclaiming page cache, later
# ones reuse the pages the removed image freed. The faster clean run counts.
run clean-backup-again "E=$card,removable"
clean=$(awk -v a="$clean" -v b="$T_WALL" 'BEGIN{print (b < a ? b : a)}')
echo "first pass / clean backup: $(awk -v a="$first" -v b="$clean" 'BEGIN{printf "%.2fx", (b > 0 ? a/b : 0)}') (target: at most 2x)"
if [ "${BENCH_FULL:-0}" = 1 ]; then
  run failing-card-all-passes "E=$card,removable,bad=$bad"
  grep -h 'unreadable sector' "$work/failing-card-all-passes.out" | cut -c1-160 || true
fi
