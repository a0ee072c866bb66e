#!/usr/bin/env bash
# Memory benchmark: the shell idle on its sign-in screen (with the stand-in
# engine) beside a bare WebKitGTK window of the same size with the same
# hardware-acceleration policy (bench/memory/bare.c). In each of RUNS runs
# (default 5) both run side by side with fresh HOMEs, and both are sampled at
# the same moment once idle. The figure is the sum of PSS over the program
# and its WebKit processes (the engine is not counted). Prints each run and
# the medians.
#
# Each program gets an X server of its own, so each window is the active
# window of its display, as a user's window is. On one shared display only
# one of them could be active, and WebKit drops an inactive window's backing
# store (a window-sized pixel buffer, 4 MiB at 1280 x 820) ten seconds after
# its last paint: the figures would then depend on which window took focus.
#
#   BUILD_DIR  build directory with corvanta (default build/)
#   RUNS       runs (default 5)
#   SETTLE_S   seconds both idle before the sample (default 12)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
SETTLE_S=${SETTLE_S:-12}
SHELL_BIN=$BUILD_DIR/corvanta
ENGINE=$PWD/tests/stand-ins/engine/trenq-engine
OUT=$BUILD_DIR/bench
XVFB=(xvfb-run -a -s "-screen 0 1600x1000x24")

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

# One run: prints "<app KiB> <bare KiB> <app web process KiB> <bare web process KiB>".
run_once() {
  local dir app bare
  dir=$(mktemp -d)
  mkdir -p "$dir/home" "$dir/bare-home" "$dir/data"
  echo '{}' >"$dir/scenario.json"
  # Each program writes its own pid first, then becomes itself on its own display.
  HOME=$dir/home TRENQ_DATA_ROOT=$dir/data TRENQ_ENGINE_BIN=$ENGINE STANDIN_ENGINE_SCENARIO=$dir/scenario.json \
    "${XVFB[@]}" sh -c 'echo $$ >"$1"; exec "$2"' - "$dir/app.pid" "$SHELL_BIN" >"$dir/shell.out" 2>"$dir/shell.err" &
  # Started once the first server is up, so the two never race for a display number.
  while [[ ! -s $dir/app.pid ]]; do sleep 0.05; done
  HOME=$dir/bare-home "${XVFB[@]}" sh -c 'echo $$ >"$1"; exec "$2"' - "$dir/bare.pid" "$OUT/bare" \
    >"$dir/bare.out" 2>"$dir/bare.err" &
  for _ in $(seq 600); do
    grep -q 'engine healthy' "$dir/shell.out" && grep -q loaded "$dir/bare.out" && break
    sleep 0.05
  done
  app=$(cat "$dir/app.pid") bare=$(cat "$dir/bare.pid")
  sleep "$SETTLE_S"
  # Sampled back to back: the same moment as far as idle programs go.
  echo "$(pss_of "$app" all) $(pss_of "$bare" all) $(pss_of "$app" web) $(pss_of "$bare" web)"
  kill -TERM "$app" "$bare" 2>/dev/null || true
  wait
  rm -rf "$dir"
}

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
  read -r a b aw bw < <(run_once)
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
