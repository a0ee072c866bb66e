#!/usr/bin/env bash
# Start-up benchmark: the shell (with the stand-in engine) against the floor,
# a bare GTK 3 + WebKitGTK program showing a tiny page. Prints the medians of
# RUNS runs (default 5) of each, every run on a fresh X server (xvfb-run) and
# with a fresh HOME, so the web view starts with no cache.
#
# The shell runs twice in each run: with a 1,000-project page storage in
# place, which start-up checks and copies on a thread of its own, and with
# none, as before there was a copy step (nothing to check or copy).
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

# A page storage of 1,000 projects, as WebKit keeps it.
storage=$OUT/page-storage.sqlite3
rm -f "$storage"
node -e '
  const projects = Array.from({ length: 1000 }, (_, i) => ({ id: `p${i}`, name: `项目 ${i}`, question: "x".repeat(1500),
    stage: "clarify", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z", messages: [], cards: [],
    decisions: [], chargedCny: 0 }));
  process.stdout.write(JSON.stringify(projects).replaceAll("\x27", "\x27\x27"));' >"$results/projects.json"
sqlite3 "$storage" "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);
  INSERT INTO ItemTable VALUES ('velde.projects', CAST(readfile('$results/projects.json') AS TEXT));"
storage_bytes=$(stat -c %s "$storage")
xvfb() { xvfb-run -a -s "-screen 0 1600x1000x24" "$@"; }

for ((i = 1; i <= RUNS; i++)); do
  echo "run $i/$RUNS" >&2
  xvfb bench/startup/run-once.sh shell "$SHELL_BIN" "$OUT/probe.so" "$ENGINE" >>"$results/shell"
  xvfb bench/startup/run-once.sh shell "$SHELL_BIN" "$OUT/probe.so" "$ENGINE" "$storage" >>"$results/stored"
  xvfb bench/startup/run-once.sh floor "$OUT/floor" >>"$results/floor"
done

# median FILE FIGURE: the median of that figure's values, or "-".
median() {
  awk -v f="$2" '$1 == f { print $2 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (!NR) print "-"; else printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

row() { printf '%-40s %9s %9s %9s\n' "$@"; }
both() { row "$1" "$(median "$results/stored" "$2")" "$(median "$results/shell" "$2")" "${3:--}"; }
echo
echo "Start-up, median of $RUNS runs (ms)"
row "" "shell" "shell" floor
row "" "copying" "no copy" ""
both "launch -> first window mapped" launch_to_first_mapped "$(median "$results/floor" launch_to_first_mapped)"
both "launch -> first page loaded" launch_to_first_loaded "$(median "$results/floor" launch_to_first_loaded)"
both "launch -> engine healthy" launch_to_healthy
both "engine healthy -> main window mapped" healthy_to_main_mapped
both "engine healthy -> main page loaded" healthy_to_main_loaded
both "launch -> main page loaded" launch_to_main_loaded
cat <<EOF

First window: the shell's splash (420x240) and the floor's window (420x240).
Mapped: the X server mapped the window (its map-event). Page loaded: the web
view's first load finished (the load event: the page's script has run; React
may commit its first render a task later).
The stand-in engine listened after ${ENGINE_LISTEN_AFTER_MS:-0} ms; the shell probes its health every 500 ms.
Copying: the launch started with a page storage of $(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$storage_bytes") bytes (1,000 projects),
which start-up checks and copies off the main thread; no copy: it started with none.
The copy step runs while the splash shows and the engine starts: a cost would show in the first
two figures and in "launch -> engine healthy". After that the page also reads its 1,000 projects,
which only the launches with page storage do.
EOF
