#!/usr/bin/env bash
# What event-stream listeners cost the program's memory, and whether it is given back:
# the real program (vantor-headless) at speed 100 with five points fuelling without pause
# (the customer generator and a POS that serves every customer), then 64 listeners of
# every event type for a while, then none. Prints the resident size before the listeners,
# the largest while they listen and the size once they are gone, and the stream's own
# buffers (vantor_event_stream_buffer_bytes) at each point.
#
#   scripts/listener_memory.sh                       # the build in build/
#   BUILD_DIR=build-rel SECONDS_LISTENING=60 scripts/listener_memory.sh
#   STALLED=1 scripts/listener_memory.sh             # listeners that never read (what waits
#                                                    # for them grows to its bound)
#   VANTOR_BIN=old/vantor-headless scripts/listener_memory.sh   # another build of the program
#
# Runs in a network namespace of its own (unshare -n; as a normal user with -r), so the
# fixed ports never meet another vantor. Needs curl and ip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
VANTOR_BIN=${VANTOR_BIN:-$root/$BUILD_DIR/vantor-headless}
SECONDS_LISTENING=${SECONDS_LISTENING:-30}
LISTENERS=${LISTENERS:-64}
STALLED=${STALLED:-0}

if [[ "${VANTOR_MEMORY_INSIDE:-0}" != 1 ]]; then
  cmake --build "$BUILD_DIR" --target vantor-headless vantor_event_listeners vantor_serving_pos >/dev/null
  userns=()
  [[ $(id -u) -ne 0 ]] && userns=(-r)
  export VANTOR_MEMORY_INSIDE=1 BUILD_DIR VANTOR_BIN SECONDS_LISTENING LISTENERS STALLED
  exec unshare "${userns[@]}" -n "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d -t vantor-memory.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
buffered() {
  curl -s http://127.0.0.1:5080/metrics | awk '/^vantor_event_stream_buffer_bytes/ { print $2 }'
}

"$VANTOR_BIN" --headless --data-dir "$work/data" --speed 100 --api-port 5080 >"$work/out" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 100); do grep -q "ready" "$work/out" && break; sleep 0.1; done
grep -q "ready" "$work/out" || { cat "$work/out"; exit 1; }

"$root/$BUILD_DIR/bench/vantor_serving_pos" --port 5002 >"$work/pos" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do grep -q serving "$work/pos" && break; sleep 0.1; done
curl -sf -X POST -H 'Content-Type: application/json' http://127.0.0.1:5080/api/v1/generator \
  -d '{"points": [1, 2, 3, 4, 5], "customersPerHour": 3600, "walkOffAfterS": 600, "durationS": 604800}' >/dev/null
sleep 5
before=$(rss "$server")
before_buffers=$(buffered)

if [[ "$STALLED" == 1 ]]; then
  # Upgrades, then never a read: each listener is dropped once its bound waits for it.
  python3 - "$LISTENERS" >"$work/listeners" 2>&1 <<'PY' &
import signal, socket, sys, time
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.create_connection(("127.0.0.1", 5080))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:5080\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    socks.append(s)
print("connected", len(socks), flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    time.sleep(1)
PY
else
  "$root/$BUILD_DIR/bench/vantor_event_listeners" --listeners "$LISTENERS" >"$work/listeners" 2>&1 &
fi
listeners=$!
pids+=("$listeners")
for _ in $(seq 100); do grep -q connected "$work/listeners" && break; sleep 0.1; done
most=0
most_buffers=0
for _ in $(seq $((SECONDS_LISTENING * 2))); do
  now=$(rss "$server")
  ((now > most)) && most=$now
  b=$(buffered)
  ((${b:-0} > most_buffers)) && most_buffers=${b:-0}
  sleep 0.5
done
kill "$listeners"
wait "$listeners" 2>/dev/null || true
sleep 5
after=$(rss "$server")
after_buffers=$(buffered)
echo "resident KiB: before $before, with $LISTENERS listeners at most $most, after they went $after"
echo "stream buffers (bytes): before ${before_buffers:-n/a}, with listeners at most ${most_buffers:-n/a}, after ${after_buffers:-n/a}"
echo "listeners: $(tail -1 "$work/listeners")"
