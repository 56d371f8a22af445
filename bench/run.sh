#!/usr/bin/env bash
# Runs every benchmark of an optimised build.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bin/*_bench; do
  [ -x "$b" ] && "$b"
done
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  bash "$s" "$build"
done
