#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest (logic, and the in-process
# window tests under a virtual display, those of both sessions once more
# under a headless Wayland compositor), the process-level tests of the real
# binary, the web interface's tests, the browser tests of the built
# interface against the stand-in platform and engine (headless Chromium; they
# make a build of the interface of their own), and the walk of the chain in
# the real shell through WebKitWebDriver (the build in WALK_BUILD_DIR, whose
# platform is a stand-in on the loopback interface).
#
# Two lanes run side by side, each suite in turn: the shell's (CTest, the
# process tests, the walk in WebKitGTK) and the interface's (Vitest, the
# browser tests). A suite's output is kept in $BUILD_DIR/test-logs/ and shown
# whole once the suite has ended, with how it ended and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
WALK_BUILD_DIR=${WALK_BUILD_DIR:-build-walk}
export CORVANTA_BUILD_DIR="$PWD/$BUILD_DIR"
export CORVANTA_WALK_BUILD_DIR="$PWD/$WALK_BUILD_DIR"
# The shell's suites run as in a desktop session: on a virtual display, with
# a session bus of their own (which also keeps test shells away from a
# Corvanta the developer runs). Without a bus, the first window on a display
# has one started for it (dbus-launch), and with it the accessibility bus,
# both in that test's environment and temporary HOME: a later test then finds
# them killed or their socket gone, and its windows hang or warn.
SESSION=(xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --)
# Where the session's services keep their sockets: a folder of the run's own,
# unless the developer's session has one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-test-runtime-XXXXXX")
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

logs="$BUILD_DIR/test-logs"
mkdir -p "$logs"
rm -f "$logs"/*.log

# What one lane prints, it prints whole: the other lane waits for it.
say() {
  flock 9
  "$@"
} 9>"$logs/.print.lock"

# A suite's output, then how it ended and how long it took.
report() {
  local name=$1 took=$2 status=$3
  cat "$logs/$name.log"
  if [ "$status" -eq 0 ]; then
    echo "==> $name passed in $took s"
  else
    echo "==> $name FAILED (status $status) after $took s"
  fi
}

# suite NAME COMMAND...: runs the command with its output kept in NAME.log.
suite() {
  local name=$1 started=$SECONDS status=0
  shift
  say echo "==> $name started: $*"
  "$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
  say report "$name" "$((SECONDS - started))" "$status"
  return "$status"
}

shell_lane() {
  local status=0
  suite ctest "${SESSION[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=1
  suite process "${SESSION[@]}" node --test --test-concurrency=4 tests/process/ || status=1
  # One file at a time: each starts the platform on the port the walk build names.
  suite webkit "${SESSION[@]}" node --test --test-concurrency=1 tests/webkit/ || status=1
  return "$status"
}

interface_lane() {
  local status=0
  suite vitest npm --prefix web test --silent || status=1
  suite e2e node tests/e2e/run.mjs || status=1
  return "$status"
}

started=$SECONDS
# Each lane a process group of its own, so that a stop reaches all of it.
set -m
shell_lane &
shell_pid=$!
interface_lane &
interface_pid=$!
trap 'kill -TERM -- -"$shell_pid" -"$interface_pid" 2>/dev/null || true' INT TERM
status=0
wait "$shell_pid" || status=1
wait "$interface_pid" || status=1
if [ "$status" -eq 0 ]; then
  echo "==> every suite passed in $((SECONDS - started)) s"
else
  echo "==> some suites FAILED (their output is above, and in $logs/)"
fi
exit "$status"
