#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine:
# the system packages, then the web interface's npm packages. Each step is
# skipped when what it would install is already in place, so that a second
# `make run` starts at once: no package-list update while every package is
# installed, no `npm ci` while node_modules matches the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsoup-3.0-dev libgnutls28-dev nlohmann-json3-dev libbrotli-dev libssl-dev libsqlite3-dev sqlite3
  libgtest-dev googletest
  xvfb xauth x11-utils xdotool imagemagick weston dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  chromium fonts-noto-cjk fonts-noto-color-emoji
  desktop-file-utils appstream dpkg-dev file lintian
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
all_installed() {
  local installed
  installed=$(dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -c '^install ok installed$' || true)
  [ "$installed" -eq "$#" ]
}
if ! all_installed "${APT_PACKAGES[@]}"; then
  $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
  $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${APT_PACKAGES[@]}" >/dev/null
fi

# Node.js usually comes with the machine (its own npm included); Debian's
# packages are the fallback.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# The web build needs Node 20 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or later is required (found $(node --version))" >&2
  exit 1
fi

# node_modules remembers the lock file it was installed from.
stamp=web/node_modules/.installed-from
wanted=$(cat web/package.json web/package-lock.json | sha256sum)
if [ ! -d web/node_modules ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$wanted" >"$stamp"
fi
