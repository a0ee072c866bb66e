#!/usr/bin/env bash
# Launches the built shell. Without an engine of your own (TRENQ_ENGINE_BIN or
# TRENQ_DEV_ENGINE), the project's stand-in engine is used.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${TRENQ_ENGINE_BIN:-}" ] && [ -z "${TRENQ_DEV_ENGINE:-}" ]; then
  export TRENQ_ENGINE_BIN="$PWD/tests/stand-ins/engine/trenq-engine"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the app on a virtual one (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD_DIR/corvanta"
fi
exec "$BUILD_DIR/corvanta"
