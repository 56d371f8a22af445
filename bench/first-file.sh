#!/usr/bin/env bash
# How soon the first listed file is on disk: camrescue-cli recover --drive E
# --deep-scan --yes on a sparse 64 GB FAT32 card with 2,000 listed photos
# (made once by make-fat64-bench-card.py, kept in BENCH_CACHE), timed from the
# start of the run to the first file in the result folder, once from the page
# cache and once with the drive map's slow=1000 (every read command waits
# 1 ms, as a USB 2 card reader's does). The reads made up to then (boot
# region, allocation table, folders) are few and large, so a reader's
# bandwidth adds their bytes at its rate (printed: the table's size).
#
#   bench/first-file.sh BUILD
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.bash"
bench_check_build "$build"
files=${BENCH_FIRST_FILES:-2000}
mkdir -p "$BENCH_CACHE"
key=$(sha256sum "$bench_here/make-fat64-bench-card.py" | cut -c1-12)
card=$BENCH_CACHE/fat32-64g-$files-$key.img
if [ ! -s "$card" ]; then
  find "$BENCH_CACHE" -maxdepth 1 -name 'fat32-64g-*' -delete
  echo "generating the FAT32 benchmark card $card (once)" >&2
  PYTHONDONTWRITEBYTECODE=1 "$(bench_python)" "$bench_here/make-fat64-bench-card.py" --files "$files" "$card" >&2
fi
work=$(mktemp -d "${BENCH_DEST:-/var/tmp}/camrescue-first.XXXXXX")
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
reg=$work/registry
bench_install "$build" "$reg"
echo "== The first listed file of a 64 GB card"
echo "card: $card ($(stat -c %s "$card") bytes, $(du -k "$card" | cut -f1) KiB on disk; $(cat "${card%.img}.txt" 2>/dev/null))"
for extra in "" ",slow=1000"; do
  dest=$work/out
  rm -rf -- "$dest"
  CAMRESCUE_REGISTRY=$reg CAMRESCUE_DRIVES="E=$card,removable$extra" "$(bench_python)" - "$build/bin/camrescue-cli" "$dest" <<'PY'
import os, subprocess, sys, time
cli, dest = sys.argv[1], sys.argv[2]
folder = os.path.join(dest, "My Recovered Device", "Vudev Azoz")
start = time.monotonic()
p = subprocess.Popen([cli, "recover", "--drive", "E", "--dest", dest, "--deep-scan", "--yes", "--no-check"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
first = None
while first is None and p.poll() is None:
    try:
        # A file takes its own name only once it is whole.
        if any(not e.name.startswith(".") and ".partial" not in e.name for e in os.scandir(folder)):
            first = time.monotonic() - start
    except FileNotFoundError:
        pass
    time.sleep(0.005)
p.wait()
whole = time.monotonic() - start
saved = len([e for e in os.scandir(folder) if not e.name.startswith(".")]) if os.path.isdir(folder) else 0
drive = os.environ["CAMRESCUE_DRIVES"].split(",")[-1]
print("%-16s first file after %6.2f s; whole run %6.1f s; %d files by name; exit %d"
      % ("slow=1000" if "slow" in drive else "page cache", first if first is not None else -1, whole, saved, p.returncode))
PY
done
