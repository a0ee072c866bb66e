#!/usr/bin/env bash
# Builds the Debian package (corvanta_<version>_<arch>.deb) from the product
# build in BUILD_DIR (default build/), which must be configured, into
# PACKAGE_DIR (default: BUILD_DIR), and prints where it is. It brings up to
# date what the package holds (the target package_contents), and builds no
# test program.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PACKAGE_DIR=$(realpath -m "${PACKAGE_DIR:-$BUILD_DIR}")
mkdir -p "$PACKAGE_DIR"
# The folders CPack lays out take their modes from the umask: the package's
# must be Debian's (0755) whatever the packager's.
umask 022
# Every file of the package, and the package's own members, carry one time:
# SOURCE_DATE_EPOCH when the packager sets it, else the time of the newest
# entry of the package's changelog, as Debian's reproducible builds take it:
# not the time at which it happens to be built.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(gzip -dc "$BUILD_DIR/doc/changelog.gz" | dpkg-parsechangelog -l - -S Timestamp)
  export SOURCE_DATE_EPOCH
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target package_contents
log="$PACKAGE_DIR/package.log"
if ! cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$PACKAGE_DIR" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
package=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log")
echo "The package: $package"
