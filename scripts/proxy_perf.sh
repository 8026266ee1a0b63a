#!/usr/bin/env bash
# The round trip a proxy adds: one vantor plays the controller on 127.0.0.2 and another
# relays to it from 127.0.0.1 (--upstream 127.0.0.2); the load generator's round trip of
# a status request on APC1 is measured straight to the controller and through the proxy,
# in alternating rounds, in a network namespace of its own (loopback only, so the fixed
# ports meet no other program). Nothing is pinned to a core. The figures are the median
# over the rounds of each round's median and 99th percentile, with the machine's load
# average beside them.
#
#   scripts/proxy_perf.sh                     # build/ (or BUILD_DIR=build-rel)
#   ROUNDS=5 REQUESTS=20000 scripts/proxy_perf.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-3}
REQUESTS=${REQUESTS:-10000}
if [[ -z "${PROXY_PERF_INNER:-}" ]]; then
  cmake --build "$BUILD_DIR" --target vantor vantor_loadgen >/dev/null
  exec unshare -n env PROXY_PERF_INNER=1 BUILD_DIR="$BUILD_DIR" ROUNDS="$ROUNDS" REQUESTS="$REQUESTS" "$0"
fi
ip link set lo up
vantor=$BUILD_DIR/vantor
loadgen=$BUILD_DIR/bench/vantor_loadgen
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
"$vantor" --headless --listen 127.0.0.2 --api-port 0 --data-dir "$work/controller" >"$work/controller.out" 2>&1 &
pids+=($!)
"$loadgen" wait --host 127.0.0.2 --base-port 5000 >/dev/null
"$vantor" --headless --listen 127.0.0.1 --api-port 0 --data-dir "$work/proxy" --upstream 127.0.0.2 \
  >"$work/proxy.out" 2>&1 &
pids+=($!)
"$loadgen" wait --host 127.0.0.1 --base-port 5000 >/dev/null

val() { sed -n "s/.*[[:space:]]$1=\([^[:space:]]*\).*/\1/p" <<<"$2"; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'; }
declare -A got
for ((r = 1; r <= ROUNDS; r++)); do
  for who in direct proxy; do
    host=127.0.0.2
    [[ $who == proxy ]] && host=127.0.0.1
    line=$("$loadgen" rtt --host "$host" --base-port 5000 --requests "$REQUESTS" --warmup 1000)
    echo "round $r $who: $line"
    got[$who.p50]+="$(val p50_us "$line") "
    got[$who.p99]+="$(val p99_us "$line") "
  done
done
m() { tr ' ' '\n' <<<"${got[$1]}" | grep -v '^$' | median; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $ROUNDS rounds of $REQUESTS requests"
printf '%-8s p50 %8s us   p99 %8s us\n' direct "$(m direct.p50)" "$(m direct.p99)" proxy "$(m proxy.p50)" \
  "$(m proxy.p99)"
awk -v a="$(m direct.p50)" -v b="$(m proxy.p50)" -v c="$(m direct.p99)" -v d="$(m proxy.p99)" \
  'BEGIN {printf "added    p50 %8.1f us   p99 %8.1f us\n", b - a, d - c}'
