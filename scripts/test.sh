#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest (logic, and the in-process
# window tests under a virtual display), the process-level tests of the real
# binary, the web interface's tests, the browser tests of the built
# interface against the stand-in platform and engine (headless Chromium; they
# make a build of the interface of their own), and the walk of the chain in
# the real shell through WebKitWebDriver (the build in WALK_BUILD_DIR, whose
# platform is a stand-in on the loopback interface).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
WALK_BUILD_DIR=${WALK_BUILD_DIR:-build-walk}
export CORVANTA_BUILD_DIR="$PWD/$BUILD_DIR"
export CORVANTA_WALK_BUILD_DIR="$PWD/$WALK_BUILD_DIR"

status=0
run() {
  echo "==> $*"
  "$@" || status=1
}

run xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
run xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=4 tests/process/
run npm --prefix web test --silent
run node tests/e2e/run.mjs
# One file at a time: each starts the platform on the port the walk build names.
run xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 tests/webkit/

exit $status
