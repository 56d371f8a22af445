#!/usr/bin/env bash
# Whether the check keeps pace with a card reader: `camrescue-cli check` (every
# core it is given checks) over the files the Deep Scan saves from each
# harness card, and over long camera-like clips (H.264 1080p at 20 Mbit/s,
# made by ffmpeg), on two cores (taskset), at each depth: full (every frame
# decoded) and fast (the key frames). It prints the megabytes checked per
# second against a USB 3 reader's 90 MB/s. During a run the automatic depth
# takes full while the checks keep pace and the key frames while more than
# 128 MiB wait.
#
#   bench/check-pace.sh BUILD
#
# Cards: every card.img under EVAL_CARDS (default /tmp/eval-real/cards).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_check_build "$build"
cli=$build/bin/camrescue-cli
command -v ffmpeg >/dev/null || bench_die "ffmpeg is needed for the clips (scripts/install-deps)"
command -v taskset >/dev/null || bench_die "taskset is needed (util-linux)"

work=$(mktemp -d "${BENCH_DEST:-/var/tmp}/camrescue-pace.XXXXXX")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
reg=$work/registry
bench_install "$build" "$reg"

sets=()
for card in "${EVAL_CARDS:-/tmp/eval-real/cards}"/*/card.img; do
  [ -f "$card" ] || continue
  name=$(basename "$(dirname "$card")")
  CAMRESCUE_REGISTRY=$reg "$cli" recover --image "$card" --dest "$work/$name" --deep-scan-only --yes --no-check \
    >/dev/null 2>&1 || true
  sets+=("$name=$work/$name")
done
clips=$BENCH_CACHE/pace-clips
if [ ! -f "$clips/done" ]; then
  mkdir -p "$clips"
  for i in 1 2 3; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=$((300 * i))" \
      -t 20 -c:v libx264 -preset veryfast -b:v 20M -g 30 -pix_fmt yuv420p -c:a aac "$clips/MVI_000$i.MP4"
  done
  touch "$clips/done"
fi
sets+=("clips 1080p H.264=$clips")

echo "== The check on two cores against a 90 MB/s reader ($(bench_load))"
printf '%-26s %-5s %8s %8s %8s %8s\n' files depth MB seconds "MB/s" "x 90"
for entry in "${sets[@]}"; do
  name=${entry%%=*} dir=${entry#*=}
  mb=$(bench_calc "$(du -sb --exclude=done "$dir" | cut -f1)/1e6" %.1f)
  for depth in full fast; do
    start=$(date +%s.%N)
    taskset -c 0,1 "$cli" check --quiet --check "$depth" --index-dir "$work/index-$depth" "$dir" >/dev/null 2>&1
    end=$(date +%s.%N)
    s=$(bench_calc "$end-$start" %.2f)
    printf '%-26s %-5s %8s %8s %8s %8s\n' "$name" "$depth" "$mb" "$s" "$(bench_calc "$mb/$s" %.0f)" \
      "$(bench_calc "$mb/$s/90" %.2f)"
  done
done
