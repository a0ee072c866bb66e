#!/usr/bin/env bash
# Prints the shell binary's size, the window icon (stored and unpacked) with
# the stripped size the binary had while the icon was stored as raw pixels,
# and the embedded web files (stored and unpacked) beside the figures of the
# reference release build of the web interface. Reads the build directory (BUILD_DIR, default build/); build first
# with scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN="$BUILD_DIR/corvanta"
ASSETS="$BUILD_DIR/generated/assets"
TABLE="$ASSETS/embedded_assets_data.cpp"

ICON="$BUILD_DIR/generated/icon/window_icon.rgba.br"
ICON_PIXELS=$((512 * 512 * 4))

for f in "$BIN" "$TABLE" "$ICON"; do
  [[ -f $f ]] || { echo "size.sh: missing $f (run scripts/build.sh, or set BUILD_DIR)" >&2; exit 1; }
done

# Reference release build, by kind of file: stored and unpacked bytes.
declare -A REF_STORED=([html]=191 [js]=164050 [css]=8321)
declare -A REF_UNPACKED=([html]=394 [js]=606735 [css]=44726)
REF_STORED_TOTAL=172562
REF_UNPACKED_TOTAL=$((394 + 606735 + 44726))

commas() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
bytes() { stat -c %s "$1"; }
unpacked() {
  if command -v brotli >/dev/null; then brotli -dc "$1" | wc -c
  else node -e 'const z=require("zlib"),fs=require("fs");
    process.stdout.write(String(z.brotliDecompressSync(fs.readFileSync(process.argv[1])).length))' "$1"
  fi
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", 100 * a / b }'; }

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
cp "$BIN" "$stripped"
strip "$stripped"

echo "Shell binary: $BIN"
printf '  %-10s %14s bytes\n' size "$(commas "$(bytes "$BIN")")" stripped "$(commas "$(bytes "$stripped")")"
echo

# The icon lies in the image as it is stored, so raw pixels in its place
# would add exactly the difference.
icon_stored=$(bytes "$ICON")
icon_unpacked=$(unpacked "$ICON")
stripped_raw_icon=$(($(bytes "$stripped") - icon_stored + ICON_PIXELS))
echo "Window icon (512 x 512 RGBA)"
printf '  %-28s %12s bytes\n' "stored (brotli)" "$(commas "$icon_stored")" unpacked "$(commas "$icon_unpacked")"
printf '  %-28s %12s bytes\n' "stripped binary, raw icon" "$(commas "$stripped_raw_icon")" \
  "stripped binary, brotli icon" "$(commas "$(bytes "$stripped")")"
printf '  %-28s %12s\n' "icon share, raw / brotli" \
  "$(percent "$ICON_PIXELS" "$stripped_raw_icon") / $(percent "$icon_stored" "$(bytes "$stripped")")"
echo

# The generated table names each key and the stream it points at:
#   {"/index.html", {corvanta_asset_2, corvanta_asset_2_end}},
file_row() { printf '%-30s %10s %10s   %12s %12s\n' "$@"; }
echo "Embedded web files (bytes)"
file_row key stored unpacked "ref stored" "ref unpacked"
stored_total=0 unpacked_total=0
while read -r key n; do
  stream="$ASSETS/asset_$n.br"
  s=$(bytes "$stream") u=$(unpacked "$stream")
  kind=${key##*.}
  stored_total=$((stored_total + s)) unpacked_total=$((unpacked_total + u))
  [[ $kind == js ]] && script_stored=$s script_unpacked=$u
  file_row "$key" "$(commas "$s")" "$(commas "$u")" \
    "$(commas "${REF_STORED[$kind]:--}")" "$(commas "${REF_UNPACKED[$kind]:--}")"
done < <(sed -n 's/^ *{"\([^"]*\)", {corvanta_asset_\([0-9]*\),.*/\1 \2/p' "$TABLE")
file_row total "$(commas $stored_total)" "$(commas $unpacked_total)" \
  "$(commas $REF_STORED_TOTAL)" "$(commas $REF_UNPACKED_TOTAL)"
echo

script_row() { printf '%-26s %12s %12s\n' "$@"; }
script_row "The script" ours reference
script_row "unpacked (bytes)" "$(commas "${script_unpacked:-0}")" "$(commas 606735)"
script_row "stored (bytes)" "$(commas "${script_stored:-0}")" "$(commas 164050)"
script_row "stored / unpacked" "$(percent "${script_stored:-0}" "${script_unpacked:-1}")" "$(percent 164050 606735)"
script_row "all files stored (bytes)" "$(commas $stored_total)" "$(commas $REF_STORED_TOTAL)"
