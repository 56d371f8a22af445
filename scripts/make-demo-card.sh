#!/usr/bin/env bash
# Makes the demo camera card image for `make demo`: a FAT32 card with photos
# drawn by the script (live, deleted, a deleted folder, and old photos from
# before a quick format), with OUT.truth.tsv (OUT without .img) beside it.
#
#   scripts/make-demo-card.sh OUT.img
set -euo pipefail
out=${1:?usage: make-demo-card.sh OUT.img}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian's python3 has the python3-pil package; a pyenv or venv one may not.
py=
for cand in /usr/bin/python3 python3; do
  if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import PIL' >/dev/null 2>&1; then
    py=$cand
    break
  fi
done
if [ -z "$py" ]; then
  echo "make-demo-card: no python3 with PIL found (package python3-pil; run scripts/install-deps)" >&2
  exit 1
fi
export PYTHONDONTWRITEBYTECODE=1
exec "$py" "$root/tests/fixtures/democard.py" "$out"
