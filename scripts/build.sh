#!/usr/bin/env bash
# Configures and builds the shell (and, through it, the web interface) in build/.
# Extra arguments go to CMake's configure step, e.g.
#   -DCORVANTA_PLATFORM_API_BASE=http://127.0.0.1:8790/api
# BUILD_TARGET, when set, names the one target to build in place of all of
# them (make package: package_contents, the program without the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
