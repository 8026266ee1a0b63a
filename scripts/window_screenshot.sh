#!/usr/bin/env bash
# Takes the README's picture of the window: the real program on a virtual display of
# 1600 x 1000 (Xvfb), five points, a POS that authorises them; one point fuelling, one
# calling, one authorised, one with a sale it has not cleared yet. It runs in a network
# namespace of its own, so the program's ports meet nobody else's.
#
#   VANTOR_DEV_TOOLS=1 scripts/deps.sh        # Xvfb, xdotool, ImageMagick
#   scripts/window_screenshot.sh [OUT.png]    # by default docs/screenshot.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
out=$(realpath -m "${1:-docs/screenshot.png}")

if [[ "${VANTOR_SHOT_INSIDE:-0}" != 1 ]]; then
  for tool in Xvfb xdotool import xdpyinfo unshare ip curl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: VANTOR_DEV_TOOLS=1 scripts/deps.sh installs it" >&2; exit 1; }
  done
  cmake --build "$BUILD_DIR" --target vantor
  userns=()
  [[ $(id -u) -ne 0 ]] && userns=(-r)
  export VANTOR_SHOT_INSIDE=1 BUILD_DIR
  exec unshare "${userns[@]}" -n "$0" "$out"
fi

ip link set lo up
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-shot.XXXXXX")
export HOME=$work/home DISPLAY=:71
mkdir -p "$HOME"
xvfb=
vantor=
cleanup() {
  [[ -n "$vantor" ]] && kill "$vantor" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$root/$BUILD_DIR/vantor" --data-dir "$work/data" --speed 10 >"$work/vantor.log" 2>&1 &
vantor=$!
api=http://127.0.0.1:5080/api/v1
for _ in $(seq 200); do curl -sf "$api/points/1" >/dev/null && break; sleep 0.1; done

# A POS on APC1 authorises a point: request 0x24, POS id 5.
authorise() {
  python3 - "$1" <<'PY'
import socket, sys
fp = int(sys.argv[1])
body = bytes([0x01, 0x24, 0x00, fp, 0x05])
check = 0
for b in body:
    check ^= b
nibbles = lambda v, n: bytes(0x30 + ((v >> (4 * i)) & 0xF) for i in reversed(range(n)))
frame = b"\x01" + b"0000" + nibbles(check, 2) + nibbles(len(body), 4) + b"\x02"
frame += b"".join(nibbles(b, 2) for b in body) + b"\x03"
with socket.create_connection(("127.0.0.1", 5001)) as s:
    s.sendall(frame)
    s.settimeout(5)
    s.recv(64)
PY
}
post() { curl -sf -H 'Content-Type: application/json' -d "$2" "$api/points/$1" >/dev/null; }

authorise 4 && post 4/lift '{"nozzle": 1}' && post 4/dispense '{"volume": "12.34"}'
authorise 3
post 2/lift '{"nozzle": 3}'
authorise 1 && post 1/lift '{"nozzle": 2}' && post 1/flow '{"rate": 10}'
sleep 2.5

window=$(xdotool search --name "Forecourt Controller Emulator" | head -1)
import -window "$window" "$out"
echo "wrote $out"
