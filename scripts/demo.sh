#!/usr/bin/env bash
# make demo: registers the program, makes a sample camera card image with the
# project's own fixture script and runs a whole recovery (both passes) on it.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/bin/camrescue-cli"
[ -x "$cli" ] || { echo "demo: $cli is not built"; exit 1; }

echo "== install step (settings and catalogue registration)"
"$cli" install

card="$here/samples/demo-card.img"
stale=0
[ -f "$card" ] || stale=1
for src in "$here/scripts/make-demo-card.sh" "$here"/tests/fixtures/*.py; do
  [ "$src" -nt "$card" ] && stale=1
done
if [ $stale -eq 1 ]; then
  echo "== making the sample card $card"
  mkdir -p "$here/samples"
  bash "$here/scripts/make-demo-card.sh" "$card"
fi

out="$here/recovered/"
rm -rf "$out"
mkdir -p "$out"
echo "== recovering $card into $out"
"$cli" recover --image "$card" --dest "$out" --deep-scan --yes

# The hidden check indexes beside the files are not recovered files.
turbo=$(find "$out/My Recovered Device/Vudev Azoz" -type f ! -name .camrescue-check.json 2>/dev/null | wc -l)
deep=$(find "$out/My Recovered Device/Deep Scan" -type f ! -name .camrescue-check.json 2>/dev/null | wc -l)
echo "== demo: $turbo files saved under their own names (file system pass), $deep files carved from raw sectors (Deep Scan)"
echo "== results: $out"
