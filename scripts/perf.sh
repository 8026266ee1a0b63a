#!/usr/bin/env bash
# Speed and memory of the real program (build/vantor --headless, traffic log on) next to
# the echo floor, measured by the same load generator in one run:
#   round trip of a status request, requests per second on 50 connections, fan-out of a
#   status broadcast to 100 APC2 clients (for vantor also with 50 event-stream listeners
#   of the control API in a process of their own), resident size after 1 000 and
#   1 000 000 requests, start-up time.
# The run takes place in a network namespace of its own (loopback only), so the fixed
# ports never meet another vantor. The server under test and the floor are pinned to one
# core (SERVER_CPU). For the latencies (round trip, fan-out) the load generator shares
# that core, and both run with real-time priority (SCHED_FIFO 10, where allowed; RT=0
# turns it off; the kernel still leaves 5% of every second to the rest): on a shared
# machine other programs would otherwise preempt them in the middle of a sample. For
# throughput the load generator runs on CLIENT_CPU at normal priority, and the server's
# CPU time per request is reported beside the requests per second. Rounds alternate
# between the two servers so that whatever else the machine does falls on both.
#
#   scripts/perf.sh                   # builds into build-rel (Release) and measures
#   ROUNDS=5 scripts/perf.sh          # more alternating rounds (default 3)
#   QUICK=1 scripts/perf.sh           # shorter runs, 100 000 requests for memory
#   BUILD_DIR=... SERVER_CPU=1 CLIENT_CPU=0 OUT=results.txt scripts/perf.sh
#   VANTOR_BIN=other/vantor scripts/perf.sh   # measure another build of the program
#   BEFORE_BIN=old/vantor scripts/perf.sh     # also measure an earlier build in the same
#                                             # run, round by round with the current one
#                                             # (before and after a change)
#   BEFORE_BIN=build-rel/vantor BEFORE_ARGS="--journal-size 0" scripts/perf.sh
#                                             # options of each build measured (also
#                                             # VANTOR_ARGS): here the journal on against
#                                             # the journal off, in one run
#   RT=0 scripts/perf.sh                      # latencies at normal priority
#   PROFILE=1 scripts/perf.sh                 # only a CPU profile (perf record, DWARF call
#                                             # graphs) of vantor under the 50-connection
#                                             # load; the report goes to perf.txt
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${BUILD_DIR:-build-rel}
SERVER_CPU=${SERVER_CPU:-1}
CLIENT_CPU=${CLIENT_CPU:-0}
ROUNDS=${ROUNDS:-3}
QUICK=${QUICK:-0}
PROFILE=${PROFILE:-0}
RT=${RT:-1}
VANTOR_BIN=${VANTOR_BIN:-$root/$BUILD_DIR/vantor}
BEFORE_BIN=${BEFORE_BIN:-}
VANTOR_ARGS=${VANTOR_ARGS:-}
BEFORE_ARGS=${BEFORE_ARGS:-}

if [[ "${VANTOR_PERF_INSIDE:-0}" != 1 ]]; then
  scripts/deps.sh
  for tool in ip unshare taskset top; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: VANTOR_DEV_TOOLS=1 scripts/deps.sh installs it" >&2; exit 1; }
  done
  if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$BUILD_DIR" --target vantor vantor_loadgen vantor_echo_floor vantor_event_listeners
  # A private network namespace: its own loopback and its own ports 5001, 5002, 5005.
  # As a normal user this needs user namespaces (unshare -r).
  userns=()
  [[ $(id -u) -ne 0 ]] && userns=(-r)
  export VANTOR_PERF_INSIDE=1 BUILD_DIR SERVER_CPU CLIENT_CPU ROUNDS QUICK PROFILE RT VANTOR_BIN BEFORE_BIN \
    VANTOR_ARGS BEFORE_ARGS
  exec unshare "${userns[@]}" -n "$0" "$@"
fi

ip link set lo up
loadgen=$root/$BUILD_DIR/bench/vantor_loadgen
floor=$root/$BUILD_DIR/bench/vantor_echo_floor
listeners=$root/$BUILD_DIR/bench/vantor_event_listeners
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-perf.XXXXXX")
OUT=${OUT:-$work/results.txt}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work/bin" "$work/before" "$work/home"
}
trap cleanup EXIT

# The program runs from a copy in the work folder, so that its traffic log (vantor.log
# beside the program) lands there; its data folder is there too.
mkdir -p "$work/bin" "$work/before" "$work/home"
cp "$VANTOR_BIN" "$work/bin/vantor"
servers=(vantor floor)
declare -A prog=([vantor]=$work/bin/vantor) args=([vantor]=$VANTOR_ARGS [before]=$BEFORE_ARGS)
if [[ -n "$BEFORE_BIN" ]]; then
  cp "$BEFORE_BIN" "$work/before/vantor"
  prog[before]=$work/before/vantor
  servers=(vantor before floor)
fi
export HOME=$work/home XDG_DATA_HOME=$work/home/data

if ((QUICK)); then
  rtt_n=5000 rps_s=3 fan_n=500 mem_n=100000 start_n=5
else
  rtt_n=20000 rps_s=5 fan_n=2000 mem_n=1000000 start_n=20
fi

# client CPU scenario options...
client() {
  local cpu=$1
  shift
  taskset -c "$cpu" "$loadgen" "$@"
}
# Latency runs: the server and the client share its core, with real-time priority when
# allowed.
rt=()
if ((RT)) && chrt -f 10 true 2>/dev/null; then rt=(chrt -f 10); fi
latency() {  # server-pid scenario options...
  local server=$1
  shift
  ((${#rt[@]})) && chrt -f -p 10 "$server"
  taskset -c "$SERVER_CPU" "${rt[@]}" "$loadgen" "$@"
  ((${#rt[@]})) && chrt -o -p 0 "$server"
  return 0
}
# Value of key=value in a result line.
val() { sed -n "s/.*[[:space:]]$1=\([^[:space:]]*\).*/\1/p" <<<"$2"; }
# The five processes that used the most CPU over the last second.
busiest() { top -b -n 2 -d 1 -w 120 | awk '/^top -/ { n++ } n == 2' | sed -n '7,12p' | sed 's/^/    /'; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'; }
# a / b with p decimals (1 by default).
ratio() { awk -v a="$1" -v b="$2" -v p="${3:-1}" 'BEGIN { if (a > 0 && b > 0) printf "%.*f", p, a / b; else print "-" }'; }

{
  echo "# vantor performance run, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src bench || echo ' (modified)'); program: $VANTOR_BIN $VANTOR_ARGS${BEFORE_BIN:+; before: $BEFORE_BIN $BEFORE_ARGS}"
  echo "cpu: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "kernel: $(uname -r); servers on cpu $SERVER_CPU; load generator on cpu $SERVER_CPU for latencies, on cpu $CLIENT_CPU for throughput and memory; rounds: $ROUNDS"
  echo "latencies measured with real-time priority: $( ((${#rt[@]})) && echo yes || echo no)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "busiest processes at start:"
  busiest
} | tee "$OUT"

# The floor runs for the whole measurement on the channel numbers above 6000. vantor
# listens on the fixed APC ports, so of the builds measured (vantor, and the earlier one
# with BEFORE_BIN) one runs at a time; switching restarts it on the same data folder.
taskset -c "$SERVER_CPU" "$floor" --base-port 6000 2>/dev/null &
floor_pid=$!
pids+=("$floor_pid")
"$loadgen" wait --base-port 6000
declare -A base=([vantor]=5000 [before]=5000 [floor]=6000) pid=([floor]=$floor_pid)
running=
run_build() {  # vantor|before: that build listens on the APC ports afterwards
  [[ $running == "$1" ]] && return 0
  if [[ -n $running ]]; then
    kill -TERM "${pid[$running]}"
    wait "${pid[$running]}" || true
  fi
  # shellcheck disable=SC2086 # the options are words
  taskset -c "$SERVER_CPU" "${prog[$1]}" --headless ${args[$1]} 2>>"$work/vantor.err" &
  pid[$1]=$!
  pids+=("${pid[$1]}")
  running=$1
  "$loadgen" wait --base-port 5000
}
fresh_build() {  # vantor|before, freshly started
  if [[ -n $running ]]; then
    kill -TERM "${pid[$running]}"
    wait "${pid[$running]}" || true
    running=
  fi
  run_build "$1"
}
run_build vantor
vantor_pid=${pid[vantor]}

if ((PROFILE)); then
  command -v perf >/dev/null || { echo "perf is missing: VANTOR_DEV_TOOLS=1 scripts/deps.sh installs it" >&2; exit 1; }
  client "$CLIENT_CPU" rps --connections 50 --seconds 1 --warmup-seconds 0 >/dev/null
  perf record -F 999 --call-graph dwarf,16384 -p "$vantor_pid" -o "$work/perf.data" -- sleep 3 2>/dev/null &
  rec=$!
  client "$CLIENT_CPU" rps --connections 50 --seconds 3 --warmup-seconds 0 --server-pid "$vantor_pid" | tee -a "$OUT"
  wait "$rec"
  perf report -i "$work/perf.data" --no-children --sort symbol --stdio -g caller,0.5,callee,function,percent \
    --percent-limit 1 >"$work/perf.txt" 2>/dev/null
  perf report -i "$work/perf.data" --children --sort symbol --stdio -g none --percent-limit 2 \
    >"$work/perf-inclusive.txt" 2>/dev/null
  echo "profile: $work/perf.txt (self time with callers), $work/perf-inclusive.txt (inclusive)"
  exit 0
fi

declare -A results
logs() { rm -f "$work/bin/vantor.log" "$work/before/vantor.log"; }
for ((r = 1; r <= ROUNDS; r++)); do
  for who in "${servers[@]}"; do
    [[ $who == floor ]] || run_build "$who"
    b=${base[$who]}
    line=$(latency "${pid[$who]}" rtt --base-port "$b" --requests "$rtt_n" --warmup 1000)
    results[$who.rtt.p50]+="$(val p50_us "$line") "
    results[$who.rtt.p99]+="$(val p99_us "$line") "
    echo "round $r $who: $line" >>"$OUT"
    logs
    line=$(client "$CLIENT_CPU" rps --base-port "$b" --connections 50 --seconds "$rps_s" --server-pid "${pid[$who]}")
    results[$who.rps]+="$(val per_sec "$line") "
    results[$who.cpu]+="$(val server_cpu_us_per_req "$line") "
    results[$who.share]+="$(val server_cpu_share "$line") "
    echo "round $r $who: $line" >>"$OUT"
    logs
    line=$(latency "${pid[$who]}" fanout --base-port "$b" --listeners 100 --samples "$fan_n" --warmup 100)
    results[$who.fan.p50]+="$(val p50_us "$line") "
    results[$who.fan.p99]+="$(val p99_us "$line") "
    echo "round $r $who: $line" >>"$OUT"
    logs
    if [[ $who == vantor ]]; then
      # The same with 50 listeners of every event type on the control API (127.0.0.1:5080),
      # in a process of their own on the load generator's throughput core.
      taskset -c "$CLIENT_CPU" "$listeners" --listeners 50 >"$work/listeners.out" 2>&1 &
      lpid=$!
      for ((i = 0; i < 200; i++)); do
        grep -q '^connected' "$work/listeners.out" && break
        sleep 0.05
      done
      line=$(latency "${pid[$who]}" fanout --base-port "$b" --listeners 100 --samples "$fan_n" --warmup 100)
      kill -TERM "$lpid"
      wait "$lpid" || true
      results[$who.fanL.p50]+="$(val p50_us "$line") "
      results[$who.fanL.p99]+="$(val p99_us "$line") "
      # This round's pair, measured back to back: the ratio moves less with the machine.
      results[$who.fanL.ratio]+="$(ratio "$(val p50_us "$line")" "$(tr ' ' '\n' <<<"${results[$who.fan.p50]}" | grep -v '^$' | tail -1)" 3) "
      echo "round $r $who with 50 event-stream listeners ($(tail -1 "$work/listeners.out")): $line" >>"$OUT"
      logs
    fi
  done
done

# Memory: each server freshly started, then 1 000 requests, then up to the full count;
# the traffic log stays on and is cleared once its size is read.
for who in "${servers[@]}"; do
  [[ $who == floor ]] || fresh_build "$who"
  line=$(client "$CLIENT_CPU" rps --base-port "${base[$who]}" --connections 50 --checkpoints "1000,$mem_n" --server-pid "${pid[$who]}")
  results[$who.rss1k]=$(val "after_1000_kib" "$line")
  results[$who.rssN]=$(val "after_${mem_n}_kib" "$line")
  echo "$who: $line" >>"$OUT"
  [[ $who == vantor ]] && logsize=$(stat -c %s "$work/bin/vantor.log" 2>/dev/null || echo 0)
  logs
done

kill -TERM "${pid[$running]}" "$floor_pid"
wait "${pid[$running]}" "$floor_pid" || true
pids=()

# Start-up: with the data folder of the run above (every later start), with none (the
# first start writes the default forecourt and reopens the channels after a pause of one
# second, by design), and the floor.
for who in "${servers[@]}"; do
  [[ $who == floor ]] && continue
  line=$(client "$SERVER_CPU" startup --repeat "$start_n" -- "${prog[$who]}" --headless 2>/dev/null)
  echo "$who, data folder present: $line" >>"$OUT"
  results[$who.start]=$(val answer_p50_ms "$line")
  results[$who.accept]=$(val accept_p50_ms "$line")
  line=$(client "$SERVER_CPU" startup --repeat 3 --clean "$XDG_DATA_HOME/vantor" -- "${prog[$who]}" --headless 2>/dev/null)
  echo "$who, first start: $line" >>"$OUT"
  results[$who.first]=$(val answer_p50_ms "$line")
done
line=$(client "$SERVER_CPU" startup --repeat "$start_n" -- "$floor" 2>/dev/null)
echo "floor: $line" >>"$OUT"
results[floor.start]=$(val answer_p50_ms "$line")

m() { tr ' ' '\n' <<<"${results[$1]:-}" | grep -v '^$' | median; }
percore() { awk -v c="$1" 'BEGIN { if (c > 0) printf "%.0f", 1e6 / c; else print "-" }'; }
# A table row: label, goal, then the value of each server (vantor, [before,] floor), then
# the ratio vantor : floor.
row() {
  local label=$1 goal=$2 v=$3 b=$4 f=$5 r=$6
  if [[ -n "$BEFORE_BIN" ]]; then
    echo "| $label | $goal | $v | $b | $f | $r |"
  else
    echo "| $label | $goal | $v | $f | $r |"
  fi
}
{
  echo
  row measurement goal vantor before floor "vantor : floor"
  row --- --- --- --- --- ---
  for k in rtt.p50 rtt.p99; do
    row "round trip ${k#rtt.} (µs)" "≤ 3× floor" "$(m vantor.$k)" "$(m before.$k)" "$(m floor.$k)" "$(ratio "$(m vantor.$k)" "$(m floor.$k)")×"
  done
  row "requests/s, 50 connections, log on" "≥ 20 000, ≥ floor / 5" "$(m vantor.rps)" "$(m before.rps)" "$(m floor.rps)" "1 : $(ratio "$(m floor.rps)" "$(m vantor.rps)")"
  row "share of its core the server got in that run" "" "$(m vantor.share)" "$(m before.share)" "$(m floor.share)" ""
  row "server CPU per request (µs)" "" "$(m vantor.cpu)" "$(m before.cpu)" "$(m floor.cpu)" "$(ratio "$(m vantor.cpu)" "$(m floor.cpu)")×"
  row "requests/s a whole core serves (10⁶ / CPU per request)" "≥ 20 000, ≥ floor / 5" "$(percore "$(m vantor.cpu)")" "$(percore "$(m before.cpu)")" "$(percore "$(m floor.cpu)")" "1 : $(ratio "$(m vantor.cpu)" "$(m floor.cpu)")"
  for k in fan.p50 fan.p99; do
    goal=""
    [[ $k == fan.p99 ]] && goal="< 2000"
    row "fan-out to 100 APC2 clients ${k#fan.} (µs)" "$goal" "$(m vantor.$k)" "$(m before.$k)" "$(m floor.$k)" "$(ratio "$(m vantor.$k)" "$(m floor.$k)")×"
  done
  for k in p50 p99; do
    row "the same with 50 event-stream listeners in another process, $k (µs)" "" "$(m vantor.fanL.$k)" "" "" \
      "$(ratio "$(m vantor.fanL.$k)" "$(m vantor.fan.$k)" 2)× without"
  done
  row "p50 with the listeners : p50 without, median of the rounds' back-to-back pairs" "≤ 1.1" \
    "$(m vantor.fanL.ratio)" "" "" ""
  rss() { [[ -n "${results[$1.rss1k]:-}" ]] && echo "${results[$1.rss1k]} / ${results[$1.rssN]} (+$((results[$1.rssN] - results[$1.rss1k])))"; }
  row "resident size after 1 000 / $mem_n requests (KiB)" "growth < 1024" "$(rss vantor)" "$(rss before)" "$(rss floor)" ""
  row "start-up until port 5001 answers (ms)" "< 300" "${results[vantor.start]} (accepts at ${results[vantor.accept]})" \
    "${results[before.start]:-} (accepts at ${results[before.accept]:-})" "${results[floor.start]}" ""
  row "first start, empty data folder (ms)" "" "${results[vantor.first]}" "${results[before.first]:-}" "" ""
  echo
  echo "traffic log written by the memory run of vantor: $((logsize / 1048576)) MiB"
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "busiest processes at end:"
  busiest
} | tee -a "$OUT"
echo "all lines: $OUT"
