#!/usr/bin/env bash
# What a whole recovery asks of a card in a real reader: camrescue-cli recover
# --deep-scan (both passes and the check) over each card, with the drive map's
# reader model, against one sequential read of the card (as `dd bs=1M` makes
# it) on the same modelled reader.
#
#   bench/reader-model.sh BUILD [CARD...]
#
# Cards: the ones named, else every card.img under EVAL_CARDS (the harness's
# cards, default /tmp/eval-real/cards; build them with ../shared/eval/run-all.sh
# or make-card.py), else the generated benchmark card (bench-common.bash).
# For each card and reader (usb2: 20 MB/s and 1 ms a command; usb3: 90 MB/s
# and 0.3 ms) it prints the bytes read against the card's size, the read
# commands and their average size, and the modelled time of the run against
# the modelled time of one read of the card. The time is modelled from the
# commands the run sends (reader=), so it does not depend on the page cache.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_check_build "$build"
cli=$build/bin/camrescue-cli

cards=("$@")
if [ ${#cards[@]} -eq 0 ]; then
  for c in "${EVAL_CARDS:-/tmp/eval-real/cards}"/*/card.img; do
    [ -f "$c" ] && cards+=("$c")
  done
fi
[ ${#cards[@]} -gt 0 ] || cards=("$(bench_card)")

work=$(mktemp -d "${BENCH_DEST:-/var/tmp}/camrescue-reader.XXXXXX")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
reg=$work/registry
bench_install "$build" "$reg"

echo "== Reads of a whole run through a modelled card reader"
printf '%-28s %-5s %9s %8s %9s %8s %10s %9s %9s %7s\n' card reader "MB read" "x card" commands "KiB/cmd" "sweep KiB" "run s" "dd s" "x dd"
for card in "${cards[@]}"; do
  name=$(basename "$(dirname "$card")")
  [ "$name" = . ] && name=$(basename "$card")
  bytes=$(stat -c %s "$card")
  for reader in usb2 usb3; do
    dest=$work/out
    rm -rf -- "$dest"
    CAMRESCUE_REGISTRY=$reg CAMRESCUE_DRIVES="E=$card,removable,reader=$reader" \
      "$cli" recover --drive E --dest "$dest" --deep-scan --yes --report "$work/report.json" >/dev/null 2>"$work/err" ||
      { rc=$?; [ $rc -eq 4 ] || { cat "$work/err" >&2; bench_die "recover failed on $card (exit $rc)"; }; }
    read -r got reads secs sweep_kib < <(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))["totals"]
sweep = t.get("deep_scan_bytes_read", 0) / 1024 / max(t.get("deep_scan_reads", 0), 1)
print(t["bytes_read"], t["reads"], t.get("modeled_read_seconds", 0), "%.1f" % sweep)' "$work/report.json")
    # One read of the card: 1 MiB commands, as dd bs=1M sends them.
    case $reader in usb2) rate=20e6 lat=0.001 ;; usb3) rate=90e6 lat=0.0003 ;; esac
    dd_s=$(awk -v b="$bytes" -v r="$rate" -v l="$lat" 'BEGIN{printf "%.1f", b/r + int((b+1048575)/1048576)*l}')
    printf '%-28s %-5s %9.1f %8.2f %9d %8.1f %10s %9.1f %9s %7.2f\n' "$name" "$reader" "$(bench_calc "$got/1e6" %.1f)" \
      "$(bench_calc "$got/$bytes" %.2f)" "$reads" "$(bench_calc "$got/1024/$reads" %.1f)" "$sweep_kib" "$secs" "$dd_s" \
      "$(bench_calc "$secs/$dd_s" %.2f)"
  done
done
