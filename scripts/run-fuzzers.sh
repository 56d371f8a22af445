#!/usr/bin/env bash
# Runs every libFuzzer target of a sanitizer build for a bounded time.
set -euo pipefail
build=${1:-build-asan}
seconds=${2:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
found=0
for f in "$build"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$here/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "fuzz: $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "${seeds[@]}" 2>&1 | tail -n 12
  rm -rf "$work"
done
[ $found -eq 1 ] || echo "fuzz: no fuzz targets built"
