#!/usr/bin/env bash
# make demo: registers the program, makes a sample camera card image and runs a
# whole recovery on it.
set -euo pipefail
build=${1:-build}
echo "demo: the recovery pass is not built yet"
exit 0
