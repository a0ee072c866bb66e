#!/usr/bin/env bash
# Launches the development build of the shell (build-dev/, made by `make run`)
# against the project's stand-ins:
#  - the stand-in research platform, on the loopback address the build was
#    configured with (CORVANTA_PLATFORM_API_BASE, http://127.0.0.1:8790/api by
#    `make run`), with a scenario in which any e-mail and password sign in
#    (STANDIN_PLATFORM_SCENARIO names another scenario file). It keeps its
#    state (balance, quotes, datasets, reviews, charges) across launches in
#    standin-platform/state.json under the data root (TRENQ_DATA_ROOT, else
#    ~/.local/share/Corvanta), beside the projects the app keeps. Its request
#    log is $BUILD_DIR/standin-platform.log. It stops when the app ends.
#  - the stand-in engine, unless you bring an engine of your own
#    (TRENQ_ENGINE_BIN or TRENQ_DEV_ENGINE); its AI relay reaches the stand-in
#    platform through STANDIN_PLATFORM_URL. It keeps its projects (datasets,
#    descriptions, runs, reports) and ended jobs across launches in
#    standin-engine/state.json under the same data root.
# STANDIN_FRESH=1 starts both stand-ins afresh: the platform from its
# scenario, the engine with no projects (the engine reads it itself). A saved
# state a stand-in would not read back (damaged, or not of the shape it
# writes) is set aside with a line saying so, and that stand-in starts afresh.
# A build whose platform base is not on 127.0.0.1 runs without the stand-in
# platform. Without a display the app starts on a virtual one (xvfb-run), and
# the script says how to take a picture of it or watch it through VNC.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-dev}
if [ ! -x "$BUILD_DIR/corvanta" ]; then
  echo "No shell at $BUILD_DIR/corvanta: build it with 'make run' (or 'make build-dev')." >&2
  exit 1
fi

# The shell's data root, so that the stand-ins' state lies beside what the app keeps.
if [ -n "${TRENQ_DATA_ROOT:-}" ]; then data_root=$TRENQ_DATA_ROOT
elif [ -n "${HOME:-}" ]; then data_root=$HOME/.local/share/Corvanta
else data_root=${TMPDIR:-/tmp}/Corvanta
fi
platform_state=$data_root/standin-platform/state.json
fresh=""
case "${STANDIN_FRESH:-}" in
  1|true|yes) fresh=1 ;;
esac

platform_base=$(sed -n 's/^CORVANTA_PLATFORM_API_BASE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
platform_port=""
[[ "$platform_base" =~ ^http://127\.0\.0\.1:([0-9]+)/api$ ]] && platform_port=${BASH_REMATCH[1]}
platform_pid=""

stand_ins=() # the stand-ins this run starts, each with its state file
[ -n "$platform_port" ] && stand_ins+=(platform "$platform_state")
if [ -z "${TRENQ_ENGINE_BIN:-}" ] && [ -z "${TRENQ_DEV_ENGINE:-}" ]; then
  export TRENQ_ENGINE_BIN="$PWD/tests/stand-ins/engine/trenq-engine"
  stand_ins+=(engine "$data_root/standin-engine/state.json")
fi
# A saved state its stand-in would not read back is set aside now, as the
# stand-in would set it aside, so that the line saying so shows here.
if [ -z "$fresh" ] && [ ${#stand_ins[@]} -gt 0 ]; then
  node tests/stand-ins/check-states.mjs "${stand_ins[@]}"
fi

stop_platform() {
  if [ -n "$platform_pid" ]; then
    kill "$platform_pid" 2>/dev/null || true
    wait "$platform_pid" 2>/dev/null || true
    platform_pid=""
  fi
}
trap stop_platform EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ -n "$platform_port" ]; then
  port=$platform_port
  if listening "$port"; then
    echo "Port $port is taken: stop what listens there (a stand-in platform left running?) and try again," >&2
    echo "or run the stand-in platform on another port: make run PLATFORM_PORT=$((port + 1))" >&2
    exit 1
  fi
  log="$BUILD_DIR/standin-platform.log"
  state_args=(--state "$platform_state")
  [ -n "$fresh" ] && state_args+=(--fresh)
  node tests/stand-ins/platform/standin-platform --port "$port" \
    --scenario "${STANDIN_PLATFORM_SCENARIO:-tests/stand-ins/platform/dev-scenario.json}" "${state_args[@]}" >"$log" 2>&1 &
  platform_pid=$!
  for _ in $(seq 100); do
    listening "$port" && break
    if ! kill -0 "$platform_pid" 2>/dev/null; then
      echo "The stand-in platform did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "Stand-in platform on $platform_base (requests logged to $log); sign in with any e-mail and password."
  echo "The stand-ins keep their state under $data_root (standin-platform/, standin-engine/); STANDIN_FRESH=1 make run starts them afresh."
  export STANDIN_PLATFORM_URL="$platform_base"
elif [ -n "$platform_base" ]; then
  echo "This build talks to $platform_base; no stand-in platform is started."
fi

app=("$BUILD_DIR/corvanta")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the app on a virtual one (xvfb-run)." >&2
  # Said once xvfb-run has chosen the display and its key (DISPLAY, XAUTHORITY).
  how_to_see='cat >&2 <<EOF
The app is on the virtual display $DISPLAY. To see it, from this machine:
  a picture: XAUTHORITY=$XAUTHORITY import -display $DISPLAY -window root corvanta.png
             (import is in the Debian package imagemagick)
  live:      x11vnc -display $DISPLAY -auth $XAUTHORITY -localhost -forever -nopw
             (Debian package x11vnc), then a VNC viewer (such as xtightvncviewer or
             tigervnc-viewer) on localhost at the port x11vnc names (PORT=5900);
             from another machine, through ssh -L 5900:localhost:5900 this-machine
EOF
exec "$@"'
  app=(xvfb-run -a -s "-screen 0 1600x1000x24" bash -c "$how_to_see" bash "${app[@]}")
fi

# The app runs in a process group of its own; a SIGINT or SIGTERM for this
# script is passed on to that group (the shell then stops its engine), and the
# platform stops once the app has ended, however it ended.
setsid "${app[@]}" &
app_pid=$!
trap 'kill -INT -- "-$app_pid" 2>/dev/null || true' INT
trap 'kill -TERM -- "-$app_pid" 2>/dev/null || true' TERM
status=0
while :; do
  status=0
  wait "$app_pid" || status=$?
  kill -0 "$app_pid" 2>/dev/null || break
done
exit "$status"
