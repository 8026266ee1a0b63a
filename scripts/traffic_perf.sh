#!/usr/bin/env bash
# What the "Traffic" window costs the server: the emulator with the window open and with
# it closed (bench/traffic_window_bench.cpp, offscreen), in alternating rounds, each
# measured by the load generator (round trip on one connection, requests per second on
# 50) while RATE frames a second run through the window's feed; the bench itself reports
# how late its event loop runs a 5 ms timer. Prints the medians of the rounds.
#
#   scripts/traffic_perf.sh                     # build/ (RelWithDebInfo), 5 rounds
#   ROUNDS=3 RATE=10000 BUILD_DIR=build-rel BASE_PORT=6100 scripts/traffic_perf.sh
#
# Server and round-trip client share SERVER_CPU; the requests-per-second clients run on
# CLIENT_CPU. On a shared machine read the medians and the ratio, not single figures.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-5}
RATE=${RATE:-10000}
BASE_PORT=${BASE_PORT:-6100}
SERVER_CPU=${SERVER_CPU:-1}
CLIENT_CPU=${CLIENT_CPU:-0}
bench=$BUILD_DIR/bench/vantor_traffic_bench
loadgen=$BUILD_DIR/bench/vantor_loadgen
cmake --build "$BUILD_DIR" --target vantor_traffic_bench vantor_loadgen >/dev/null

val() { sed -n "s/.*[ ]$1=\([^ ]*\).*/\1/p" <<<"$2"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A results
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= ROUNDS; round++)); do
  for window in closed open; do
    QT_QPA_PLATFORM=offscreen taskset -c "$SERVER_CPU" "$bench" --base-port "$BASE_PORT" --window "$window" \
      --rate "$RATE" --seconds 3600 >"$BUILD_DIR/traffic_perf.out" 2>/dev/null &
    pid=$!
    "$loadgen" wait --base-port "$BASE_PORT" --timeout-ms 20000 >/dev/null
    sleep 1  # the window's table fills up to its bound at the feed's rate
    rtt=$(taskset -c "$SERVER_CPU" "$loadgen" rtt --base-port "$BASE_PORT" --requests 10000 --warmup 1000)
    rps=$(taskset -c "$CLIENT_CPU" "$loadgen" rps --base-port "$BASE_PORT" --seconds 4 --server-pid "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    lag=$(cat "$BUILD_DIR/traffic_perf.out")
    echo "round $round window=$window | $rtt | $rps | $lag"
    results[$window.rtt50]+="$(val p50_us "$rtt") "
    results[$window.rtt99]+="$(val p99_us "$rtt") "
    results[$window.rps]+="$(val per_sec "$rps") "
    results[$window.cpu]+="$(val server_cpu_us_per_req "$rps") "
    results[$window.lag50]+="$(val lag_p50_us "$lag") "
    results[$window.lag99]+="$(val lag_p99_us "$lag") "
    results[$window.lagmax]+="$(val lag_max_us "$lag") "
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Measurement (median of $ROUNDS rounds, $RATE frames/s in the feed) | window closed | window open |"
echo "|---|---|---|"
row() { echo "| $1 | $(median <<<"${results[closed.$2]}") | $(median <<<"${results[open.$2]}") |"; }
row "round trip p50 (µs)" rtt50
row "round trip p99 (µs)" rtt99
row "requests/s, 50 connections" rps
row "server CPU per request (µs)" cpu
row "event-loop lag of a 5 ms timer, p50 (µs)" lag50
row "event-loop lag p99 (µs)" lag99
row "event-loop lag, worst (µs)" lagmax
