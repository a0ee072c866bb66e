#!/usr/bin/env bash
# One start-up on the current display (bench/startup.sh runs it under
# xvfb-run, so the X server's own start is not counted). Prints one
# "<figure> <milliseconds>" line per figure.
#
#   run-once.sh shell <corvanta> <probe.so> <engine> [<page storage>]
#       the shell with the stand-in engine, the probe preloaded; ends it with
#       SIGTERM once the main window's page has loaded. With a page-storage
#       database, the launch starts with it in place (checked and copied at
#       start-up); without, with none (nothing to copy)
#   run-once.sh floor <floor>
#       the floor program, which ends by itself
#
# Every time is wall-clock microseconds; "launch" is taken just before the
# program is started. TIMEOUT_S (default 60) bounds the wait.
set -uo pipefail
export LC_ALL=C
mode=$1 prog=$2
dir=$(mktemp -d)
pid=

cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
  wait 2>/dev/null
  # The shell stops the engine's process group on SIGTERM; make sure of it.
  local pgid
  pgid=$(sed -n 's/^  "pgid": \([0-9]*\),$/\1/p' "$dir/engine.json" 2>/dev/null)
  if [[ -n $pgid ]]; then
    for _ in $(seq 30); do kill -0 -- "-$pgid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 -- "-$pgid" 2>/dev/null; then
      echo "run-once: engine group $pgid outlived the shell by 3 s; killing it" >&2
      kill -KILL -- "-$pgid" 2>/dev/null
    fi
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "${EPOCHREALTIME/./}"; }
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done; }
# wait_for COMMAND...: polls until it succeeds or the program has ended.
wait_for() {
  local deadline=$((SECONDS + ${TIMEOUT_S:-60}))
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then
      echo "run-once: $mode gave up waiting (see below)" >&2
      cat "$dir"/stderr >&2
      return 1
    fi
    sleep 0.05
  done
}

case $mode in
shell)
  probe=$3 engine=$4 storage=${5:-}
  mkdir "$dir/home" "$dir/data"
  if [[ -n $storage ]]; then
    db_dir=$dir/home/.local/share/top.quillmoor.deskora/webview/localstorage
    mkdir -p "$db_dir"
    cp "$storage" "$db_dir/corvanta_app_0.localstorage"
  fi
  printf '{"listenAfterMs": %d, "recordPath": "%s"}\n' "${ENGINE_LISTEN_AFTER_MS:-0}" "$dir/engine.json" \
    >"$dir/scenario.json"
  : >"$dir/events"
  t0=$(now)
  HOME=$dir/home TRENQ_DATA_ROOT=$dir/data TRENQ_ENGINE_BIN=$engine \
    STANDIN_ENGINE_SCENARIO=$dir/scenario.json PROBE_EVENTS=$dir/events LD_PRELOAD=$probe \
    "$prog" > >(stamp >"$dir/stdout") 2>"$dir/stderr" &
  pid=$!
  wait_for grep -q ' loaded .*/index\.html$' "$dir/events" || exit 1
  # Events: "<µs> mapped WxH title" and "<µs> loaded uri"; stdout lines are
  # stamped with the time they were read.
  awk -v t0="$t0" '
    function ms(t) { return sprintf("%.1f", (t - t0) / 1000) }
    FILENAME ~ /stdout$/ && /\[shell\] engine healthy/ && !healthy { healthy = $1 }
    FILENAME ~ /events$/ && $2 == "mapped" && !splash_mapped { splash_mapped = $1; next }
    FILENAME ~ /events$/ && $2 == "mapped" && !main_mapped { main_mapped = $1 }
    FILENAME ~ /events$/ && $2 == "loaded" && $3 !~ /\/index\.html$/ && !splash_loaded { splash_loaded = $1 }
    FILENAME ~ /events$/ && $2 == "loaded" && $3 ~ /\/index\.html$/ { main_loaded = $1 }
    # A figure whose event did not come (a splash closed before its page
    # finished loading) is left out rather than counted from zero.
    END {
      if (splash_mapped) print "launch_to_first_mapped", ms(splash_mapped)
      if (splash_loaded) print "launch_to_first_loaded", ms(splash_loaded)
      if (healthy) print "launch_to_healthy", ms(healthy)
      if (healthy && main_mapped) print "healthy_to_main_mapped", ms(main_mapped - healthy + t0)
      if (healthy && main_loaded) print "healthy_to_main_loaded", ms(main_loaded - healthy + t0)
      if (main_loaded) print "launch_to_main_loaded", ms(main_loaded)
    }' "$dir/stdout" "$dir/events"
  ;;
floor)
  t0=$(now)
  "$prog" >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  floor_done() { grep -q ' mapped$' "$dir/stdout" && grep -q ' loaded$' "$dir/stdout"; }
  wait_for floor_done || exit 1
  awk -v t0="$t0" '
    function ms(t) { return sprintf("%.1f", (t - t0) / 1000) }
    $2 == "mapped" { print "launch_to_first_mapped", ms($1) }
    $2 == "loaded" { print "launch_to_first_loaded", ms($1) }' "$dir/stdout"
  ;;
*)
  echo "usage: run-once.sh shell <corvanta> <probe.so> <engine> | floor <floor>" >&2
  exit 2
  ;;
esac
