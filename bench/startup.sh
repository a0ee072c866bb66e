#!/usr/bin/env bash
# Start-up benchmark: the shell (with the stand-in engine) against the floor,
# a bare GTK 3 + WebKitGTK program showing a tiny page. Prints the medians of
# RUNS runs (default 5) of each, every run on a fresh X server (xvfb-run) and
# with a fresh HOME, so the web view starts with no cache.
#
# The shell is timed from outside: bench/startup/probe.c, preloaded, stamps
# each window's mapping and each web view's finished first load; the engine's
# first healthy answer is the moment the shell prints "[shell] engine healthy".
#
#   BUILD_DIR               build directory with corvanta (default build/)
#   RUNS                    runs of each program (default 5)
#   ENGINE_LISTEN_AFTER_MS  the stand-in engine starts listening this late (default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
SHELL_BIN=$BUILD_DIR/corvanta
ENGINE=$PWD/tests/stand-ins/engine/trenq-engine
OUT=$BUILD_DIR/bench
[[ -x $SHELL_BIN ]] || { echo "startup.sh: missing $SHELL_BIN (run scripts/build.sh)" >&2; exit 1; }

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
flags=$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
# The two helpers are plain C that also builds as C++.
# shellcheck disable=SC2086
g++ -x c++ -O2 -Wall -o "$OUT/floor" bench/startup/floor.c $flags
# shellcheck disable=SC2086
g++ -x c++ -O2 -Wall -shared -fPIC -o "$OUT/probe.so" bench/startup/probe.c $flags -ldl

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
xvfb() { xvfb-run -a -s "-screen 0 1600x1000x24" "$@"; }

for ((i = 1; i <= RUNS; i++)); do
  echo "run $i/$RUNS" >&2
  xvfb bench/startup/run-once.sh shell "$SHELL_BIN" "$OUT/probe.so" "$ENGINE" >>"$results/shell"
  xvfb bench/startup/run-once.sh floor "$OUT/floor" >>"$results/floor"
done

# median FILE FIGURE: the median of that figure's values, or "-".
median() {
  awk -v f="$2" '$1 == f { print $2 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (!NR) print "-"; else printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

row() { printf '%-40s %9s %9s\n' "$@"; }
echo
echo "Start-up, median of $RUNS runs (ms)"
row "" shell floor
row "launch -> first window mapped" "$(median "$results/shell" launch_to_first_mapped)" \
  "$(median "$results/floor" launch_to_first_mapped)"
row "launch -> first page loaded" "$(median "$results/shell" launch_to_first_loaded)" \
  "$(median "$results/floor" launch_to_first_loaded)"
row "launch -> engine healthy" "$(median "$results/shell" launch_to_healthy)" -
row "engine healthy -> main window mapped" "$(median "$results/shell" healthy_to_main_mapped)" -
row "engine healthy -> main page loaded" "$(median "$results/shell" healthy_to_main_loaded)" -
row "launch -> main page loaded" "$(median "$results/shell" launch_to_main_loaded)" -
cat <<EOF

First window: the shell's splash (420x240) and the floor's window (420x240).
Mapped: the X server mapped the window (its map-event). Page loaded: the web
view's first load finished (the load event: the page's script has run; React
may commit its first render a task later).
The stand-in engine listened after ${ENGINE_LISTEN_AFTER_MS:-0} ms; the shell probes its health every 500 ms.
EOF
