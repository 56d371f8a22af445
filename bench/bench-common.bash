# Helpers shared by the whole-run benchmarks (sourced, not run: run.sh runs
# every *.sh here, so this file has another ending).
#
# Environment:
#   BENCH_CACHE     folder for the generated card image (default /var/tmp/camrescue-bench)
#   BENCH_CARD      use this image instead of the generated card
#   BENCH_CARD_MB   size of the generated card in MiB (default 2048)
#   BENCH_DEST      folder under which results are written (default: /dev/shm when it has
#                   room, else the cache folder); removed after each run
#   BENCH_KEEP=1    keep the result folders

bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH_CACHE=${BENCH_CACHE:-/var/tmp/camrescue-bench}
BENCH_CARD_MB=${BENCH_CARD_MB:-2048}

bench_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

bench_load() {
  # The 1-minute load average and the number of processors, for the record:
  # other work on the machine slows every figure.
  printf 'load %s/%s cpus' "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"
}

bench_python() {
  local cand
  for cand in /usr/bin/python3 python3; do
    if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import PIL' >/dev/null 2>&1; then
      echo "$cand"
      return 0
    fi
  done
  bench_die "no python3 with PIL (package python3-pil; scripts/install-deps)"
}

# Prints the path of the benchmark card, generating it first when the cache
# has none for the current generator. Concurrent callers wait for one build.
bench_card() {
  if [ -n "${BENCH_CARD:-}" ]; then
    [ -r "$BENCH_CARD" ] || bench_die "BENCH_CARD $BENCH_CARD is not readable"
    echo "$BENCH_CARD"
    return 0
  fi
  command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null ||
    bench_die "mkfs.fat and mtools are needed (packages dosfstools, mtools)"
  mkdir -p "$BENCH_CACHE"
  local key card
  key=$(sha256sum "$bench_here/make-bench-card.py" | cut -c1-12)
  card="$BENCH_CACHE/card-${BENCH_CARD_MB}m-$key.img"
  (
    flock 9
    if [ ! -s "$card" ]; then
      # Cards of older generators go: each holds gigabytes.
      find "$BENCH_CACHE" -maxdepth 1 -name "card-${BENCH_CARD_MB}m-*" ! -name "$(basename "$card" .img).*" -delete
      echo "generating the benchmark card $card (once; it is kept for later runs)" >&2
      PYTHONDONTWRITEBYTECODE=1 "$(bench_python)" "$bench_here/make-bench-card.py" --size-mb "$BENCH_CARD_MB" "$card" >&2 ||
        exit 1
    fi
  ) 9>"$BENCH_CACHE/.lock" || bench_die "the benchmark card could not be made"
  echo "$card"
}

# A fresh folder for results, on tmpfs when it has room for the image size
# twice over, so the figures measure the program and not the disk's write-back.
bench_dest() {
  local need=$(( $(stat -c %s "$1") * 2 / 1024 ))
  local root=${BENCH_DEST:-}
  if [ -z "$root" ]; then
    root=$BENCH_CACHE
    if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2{print $4}')" -gt "$need" ]; then
      root=/dev/shm
    fi
  fi
  mkdir -p "$root"
  mktemp -d "$root/camrescue-bench.XXXXXX"
}

bench_cleanup_dest() {
  [ "${BENCH_KEEP:-0}" = 1 ] && { echo "  (kept $1)"; return 0; }
  rm -rf -- "$1"
}

bench_need_time() {
  if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null ||
        bench_die "could not install the time package"
    else
      bench_die "/usr/bin/time is needed (package time)"
    fi
  fi
}

# bench_timed OUTFILE CMD...: runs CMD with its output in OUTFILE.out/.err and
# sets T_WALL, T_USER, T_SYS (seconds), T_RSS_KB, T_RC.
bench_timed() {
  local o=$1
  shift
  local rc=0
  /usr/bin/time -f 'wall=%e user=%U sys=%S maxrss_kb=%M' -o "$o.time" "$@" >"$o.out" 2>"$o.err" || rc=$?
  T_RC=$rc
  local line
  line=$(grep '^wall=' "$o.time" | tail -1)
  T_WALL=$(sed -E 's/.*wall=([0-9.]+).*/\1/' <<<"$line")
  T_USER=$(sed -E 's/.*user=([0-9.]+).*/\1/' <<<"$line")
  T_SYS=$(sed -E 's/.*sys=([0-9.]+).*/\1/' <<<"$line")
  T_RSS_KB=$(sed -E 's/.*maxrss_kb=([0-9]+).*/\1/' <<<"$line")
}

# Nanosecond clock.
bench_now() { date +%s%N; }

# Seconds `cat IMAGE > /dev/null` takes from the page cache: read twice, the
# second one timed. Sets CAT_S.
bench_cat() {
  cat "$1" >/dev/null
  local t0 t1
  t0=$(bench_now)
  cat "$1" >/dev/null
  t1=$(bench_now)
  CAT_S=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b-a)/1e9}')
}

# Seconds copying IMAGE into a file in FOLDER takes: the faster of two copies
# (the first one into a freshly emptied tmpfs can stall on reclaim). The file
# is removed. Sets COPY_S.
bench_copy() {
  local t0 t1 k s
  COPY_S=
  for k in 1 2; do
    t0=$(bench_now)
    cat "$1" >"$2/copy.img"
    t1=$(bench_now)
    rm -f -- "$2/copy.img"
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b-a)/1e9}')
    if [ -z "$COPY_S" ] || awk -v a="$s" -v b="$COPY_S" 'BEGIN{exit !(a<b)}'; then COPY_S=$s; fi
  done
}

# Arithmetic on decimals: bench_calc EXPR [FORMAT] (awk syntax; FORMAT default %.2f).
bench_calc() { awk "BEGIN{printf \"${2:-%.2f}\", $1}"; }

# MB/s (10^6 bytes) of BYTES in SECONDS.
bench_mbps() { awk -v b="$1" -v s="$2" 'BEGIN{ if (s > 0) printf "%.0f", b/1e6/s; else printf "inf" }'; }

# A fresh settings store with the catalogue registered, for the program to run from.
bench_install() {
  local build=$1 reg=$2
  CAMRESCUE_REGISTRY=$reg "$build/bin/camrescue-cli" install >/dev/null ||
    bench_die "camrescue-cli install failed"
}

bench_check_build() {
  local build=$1
  [ -x "$build/bin/camrescue-cli" ] ||
    bench_die "no $build/bin/camrescue-cli; build it first (cmake -DCMAKE_BUILD_TYPE=Release, target camrescue-cli)"
  [ -f "$build/bin/settings.kqz" ] || bench_die "no $build/bin/settings.kqz; build the target camrescue_data"
  if [ -f "$build/CMakeCache.txt" ]; then
    local type
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ "$type" = Release ] || echo "note: $build is a $type build; figures are meant for a Release build" >&2
  fi
}

# The set-up both whole-run benchmarks share: checks the build, makes (or
# reuses) the card, the result folder (removed at exit unless BENCH_KEEP=1)
# and a registry with the catalogue registered, then prints the card and the
# two baselines: cat from the page cache (CAT_S, cat_mbps) and cat into the
# result folder (COPY_S), the floor for a run that writes most of the card
# out again. Sets cli, card, bytes, work and reg.
#   bench_prepare BUILD TITLE
bench_prepare() {
  bench_check_build "$1"
  bench_need_time
  cli=$1/bin/camrescue-cli
  card=$(bench_card)
  bytes=$(stat -c %s "$card")
  work=$(bench_dest "$card")
  [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf -- "$work"' EXIT
  reg=$work/registry
  bench_install "$1" "$reg"

  echo "== $2"
  echo "card: $card ($(bench_calc "$bytes/1e9") GB)"
  [ -f "${card%.img}.txt" ] && sed -n 's/^/card: /p' "${card%.img}.txt" | grep -v generator
  echo "results written under $(dirname "$work")"

  bench_cat "$card"
  cat_mbps=$(bench_mbps "$bytes" "$CAT_S")
  echo "cat from page cache: ${CAT_S} s, ${cat_mbps} MB/s ($(bench_load))"
  bench_copy "$card" "$work"
  echo "cat into the result folder: ${COPY_S} s, $(bench_mbps "$bytes" "$COPY_S") MB/s ($(bench_load))"
}
