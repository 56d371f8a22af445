#!/usr/bin/env bash
# Runs every libFuzzer target of a sanitizer build for a bounded time, one
# after the other (one process, nice'd: the machine stays usable).
#
#   run-fuzzers.sh [BUILD] [SECONDS] [TARGET...]
#
# BUILD defaults to build-asan, SECONDS to $FUZZ_SECONDS or 20. Each target
# starts from its seed corpus in tests/fuzz/corpus/<name>/ plus what earlier
# runs found (BUILD/fuzz-corpus/<name>/, kept between runs); a crash, leak or
# hang is written to BUILD/fuzz-artifacts/<name>/ and makes the script fail
# after the other targets have run. The last lines give executions and
# executions per second of each target.
set -uo pipefail
build=${1:-build-asan}
seconds=${2:-${FUZZ_SECONDS:-20}}
shift $(( $# > 2 ? 2 : $# ))
here=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob

# Longest input per target: a card start of up to 1 MiB for the engines.
max_len() {
  case "$1" in
    prescan) echo 1048576 ;;
    exfat) echo 1048576 ;;
    deepscan) echo 1048580 ;;
    structure) echo 262144 ;;
    language) echo 65536 ;;
    *) echo 0 ;;
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/bin/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets built in $build"
  exit 0
fi

failed=()
summary=()
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  bin="$build/bin/fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz: $bin is not built"; failed+=("$name"); continue; }
  seeds="$here/tests/fuzz/corpus/$name"
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/")
  len=$(max_len "$name")
  [ "$len" != 0 ] && args+=(-max_len="$len")
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  log="$build/fuzz-artifacts/$name.log"
  echo "fuzz: $name for ${seconds}s (log $log)"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} nice -n 19 "$bin" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-12s %10s runs %8s exec/s' "$name" "${runs:-?}" "${rate:-?}")")
  if [ $rc -ne 0 ]; then
    echo "fuzz: $name FAILED (exit $rc):"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|artifact_prefix|Test unit written)' "$log" | head -n 8
    failed+=("$name")
  fi
done
echo "fuzz: summary"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
