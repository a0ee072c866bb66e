#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest (logic, and the in-process
# window tests under a virtual display), the process-level tests of the real
# binary, the web interface's tests, and the browser tests of the built
# interface against the stand-in platform and engine (headless Chromium; they
# make a build of the interface of their own).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export CORVANTA_BUILD_DIR="$PWD/$BUILD_DIR"

status=0
run() {
  echo "==> $*"
  "$@" || status=1
}

run xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
run xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=4 tests/process/
run npm --prefix web test --silent
run node tests/e2e/run.mjs

exit $status
