#!/usr/bin/env bash
# Memory benchmark: the shell idle on its sign-in screen (with the stand-in
# engine) beside a bare WebKitGTK window of the same size with the same
# hardware-acceleration policy (bench/memory/bare.c). In each of RUNS runs
# (default 5) both run side by side on one fresh X server with fresh HOMEs,
# and both are sampled at the same moment once idle. The figure is the sum of
# PSS over the program and its WebKit processes (the engine is not counted).
# Prints each run and the medians.
#
#   BUILD_DIR  build directory with corvanta (default build/)
#   RUNS       runs (default 5)
#   SETTLE_S   seconds both idle before the sample (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
SETTLE_S=${SETTLE_S:-8}
SHELL_BIN=$BUILD_DIR/corvanta
ENGINE=$PWD/tests/stand-ins/engine/trenq-engine
OUT=$BUILD_DIR/bench

# One run, on the display xvfb-run gives it: prints "<app KiB> <bare KiB> <app web process KiB> <bare web process KiB>".
if [[ ${1:-} == --run-once ]]; then
  dir=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$dir"' EXIT
  mkdir -p "$dir/home" "$dir/bare-home" "$dir/data"
  echo '{}' >"$dir/scenario.json"
  HOME=$dir/home TRENQ_DATA_ROOT=$dir/data TRENQ_ENGINE_BIN=$ENGINE STANDIN_ENGINE_SCENARIO=$dir/scenario.json \
    "$SHELL_BIN" >"$dir/shell.out" 2>"$dir/shell.err" &
  pids+=($!)
  app=$!
  HOME=$dir/bare-home "$OUT/bare" >"$dir/bare.out" 2>"$dir/bare.err" &
  pids+=($!)
  bare=$!
  for _ in $(seq 600); do
    grep -q 'engine healthy' "$dir/shell.out" && grep -q loaded "$dir/bare.out" && break
    sleep 0.05
  done
  sleep "$SETTLE_S"
  # The program and its WebKit helpers (their command names start with "WebKit").
  pss_of() {
    local root=$1 web_only=$2 total=0 pid comm kb
    for pid in $root $(pgrep -P "$root"); do
      comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
      [[ $pid == "$root" || $comm == WebKit* ]] || continue
      [[ $web_only == web && $comm != WebKitWebProces* ]] && continue
      kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || kb=0
      total=$((total + ${kb:-0}))
    done
    echo "$total"
  }
  # Sampled back to back: the same moment as far as idle programs go.
  echo "$(pss_of "$app" all) $(pss_of "$bare" all) $(pss_of "$app" web) $(pss_of "$bare" web)"
  exit 0
fi

[[ -x $SHELL_BIN ]] || { echo "memory.sh: missing $SHELL_BIN (run scripts/build.sh)" >&2; exit 1; }
mkdir -p "$OUT"
flags=$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
# shellcheck disable=SC2086
g++ -x c++ -O2 -Wall -o "$OUT/bare" bench/memory/bare.c $flags

results=$(mktemp)
trap 'rm -f "$results"' EXIT
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row() { printf '%-6s %14s %14s %7s %18s %18s\n' "$@"; }
row run "app (MiB)" "bare (MiB)" ratio "app web proc" "bare web proc"
for ((i = 1; i <= RUNS; i++)); do
  read -r a b aw bw < <(SETTLE_S=$SETTLE_S xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --run-once)
  echo "$a $b $aw $bw" >>"$results"
  row "$i" "$(mib "$a")" "$(mib "$b")" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" \
    "$(mib "$aw")" "$(mib "$bw")"
done

median() {
  awk -v c="$1" '{ print $c }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.0f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
a=$(median 1) b=$(median 2)
row median "$(mib "$a")" "$(mib "$b")" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" \
  "$(mib "$(median 3)")" "$(mib "$(median 4)")"
cat <<EOT

Idle PSS, summed over each program and its WebKit processes, sampled at the
same moment while both ran side by side; the shell shows its sign-in screen.
Hardware acceleration: ${CORVANTA_HARDWARE_ACCELERATION:+as WebKit decides (CORVANTA_HARDWARE_ACCELERATION set)}${CORVANTA_HARDWARE_ACCELERATION:-never, in both}.
EOT
