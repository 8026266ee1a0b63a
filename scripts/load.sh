#!/usr/bin/env bash
# Load and fault scenarios against the real program (vantor --headless, traffic log on),
# in a network namespace of its own (loopback only, so the fixed ports 5001, 5002 and
# 5005 never meet another vantor), each bounded in time:
#   conns       1000 POS connections over the three channels, each logs on and asks for
#               status; all must be answered. Run under the usual soft open-file limit
#               of 1024, and once more with a hard limit of 256 to show what happens
#               when descriptors would run out: the POS caps then stand at 158 (what
#               the API's share and the kept share leave), the connections past them
#               are closed at once, and once those served have gone new ones are served.
#   slowreader  one APC2 client never reads while 400 000 status broadcasts go out: it
#               must be dropped at its queue bound, the 20 others get every broadcast,
#               and the resident size stays bounded.
#   faults      clients that reset in the middle of a frame, close right after sending,
#               flood and reset, send garbage or endless frames; every channel must
#               answer after every round.
#   bigframes   300 frames of the largest size (130 KB) on every channel: each answered,
#               and the server keeps a bounded amount of them.
#   api         the control API flooded under an open-file limit of 1024: 1 000 slow
#               clients (a head, then one body byte a second), 64 event-stream listeners
#               that never read, 8 connections asking for the forecourt without pause;
#               meanwhile a POS on APC1 keeps its round trip p99 under 20 ms, every new POS
#               connection is answered and the resident size stays under 128 MiB.
#   crash       SIGKILL at random moments: the real program under a stream of
#               state-changing requests (clears save fp.states, price changes write
#               prices.tmp), and the crash driver (the emulator booking and settling
#               sales without pause); after every kill the state files must load,
#               fp.states must be whole and no stored transaction torn.
#   attacks     what one hostile or broken client does, one attack at a time, each for
#               ATTACK_SECONDS (20) beside a good POS that polls point 1 every 5 ms and
#               sells on points 2..5 every second (vantor_loadgen attack): each must
#               leave the good POS a round trip p99 under 20 ms, every sale it was
#               answered in the data folder's ring, and the program alive. The attacks
#               (each also a scenario of its own):
#     connflood   FLOOD (5000) plain connections to 5001, opened again as fast as the
#                 program closes those past its cap
#     fulldisk    the data folder on a 4 MiB tmpfs (a mount namespace of the script's
#                 own) filled to its last byte for the middle half of the run: the
#                 health says "full", authorisations are refused, then it is healthy
#     estop       emergency stop and release of point 1 without pause
#     statusflood two clients sending status requests that never read, two sending
#                 1 MiB of garbage again and again
#     scenario    a 180 KB scenario whose variable would expand to 2 GB, posted again
#                 and again (each must get 400 naming the bound)
#     unfinished  1000 connections each holding the beginning of the longest frame;
#                 the resident size before, at most and after
#
#   scripts/load.sh                       # builds into build/ and runs everything
#   BUILD_DIR=... KILLS=20 DRIVER_KILLS=50 scripts/load.sh
#   scripts/load.sh conns faults          # only some scenarios
#   BUILD_DIR=build-rel BUILD_TYPE=Release scripts/load.sh attacks   # the release build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
KILLS=${KILLS:-20}
DRIVER_KILLS=${DRIVER_KILLS:-50}
ATTACK_SECONDS=${ATTACK_SECONDS:-20}
FLOOD=${FLOOD:-5000}

if [[ "${VANTOR_LOAD_INSIDE:-0}" != 1 ]]; then
  scripts/deps.sh
  for tool in ip unshare prlimit; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: VANTOR_DEV_TOOLS=1 scripts/deps.sh installs it" >&2; exit 1; }
  done
  if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
  fi
  cmake --build "$BUILD_DIR" --target vantor vantor_loadgen vantor_crash_driver
  userns=()
  [[ $(id -u) -ne 0 ]] && userns=(-r)
  export VANTOR_LOAD_INSIDE=1 BUILD_DIR KILLS DRIVER_KILLS ATTACK_SECONDS FLOOD
  # A mount namespace too, so that the full disk is a tmpfs of the script's own.
  exec unshare "${userns[@]}" -n -m "$0" "$@"
fi

ip link set lo up
mount --make-rprivate / 2>/dev/null || true
loadgen=$root/$BUILD_DIR/bench/vantor_loadgen
driver=$root/$BUILD_DIR/tests/load/vantor_crash_driver
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-load.XXXXXX")
mkdir -p "$work/bin"
cp "$root/$BUILD_DIR/vantor" "$work/bin/vantor"  # the traffic log goes beside it
export HOME=$work/home XDG_DATA_HOME=$work/home/data
data=$XDG_DATA_HOME/vantor
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

attack_kinds=(connflood fulldisk estop statusflood scenario unfinished)
scenarios=()
for s in "$@"; do
  if [[ $s == attacks ]]; then scenarios+=("${attack_kinds[@]}"); else scenarios+=("$s"); fi
done
((${#scenarios[@]})) || scenarios=(conns slowreader faults bigframes api crash "${attack_kinds[@]}")
declare -a summary
failed=0
report() {  # name, ok|FAILED, detail
  summary+=("$(printf '%-11s %-6s %s' "$1" "$2" "$3")")
  [[ $2 == ok ]] || failed=1
}
val() { sed -n "s/.*[[:space:]]$1=\([^[:space:]]*\).*/\1/p" <<<"$2"; }
# A count from a result line; 0 when the line has none (a client killed before it
# connected prints nothing).
num() {
  local v
  v=$(val "$1" "$2")
  echo "${v:-0}"
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# Starts the program with an open-file limit (soft:hard) and waits until it answers;
# more arguments go to the program.
start() {
  local limit=$1
  shift
  prlimit --nofile="$limit" "$work/bin/vantor" --headless "$@" 2>>"$work/vantor.err" &
  pid=$!
  timeout 30 "$loadgen" wait >/dev/null
}

# One attack beside the good POS: the program on the data folder $1, the attack's kind
# and its options.
attack() {
  local folder=$1 kind=$2
  shift 2
  start 1024:4096 --data-dir "$folder"
  line=$(timeout $((ATTACK_SECONDS + 60)) "$loadgen" attack --kind "$kind" --seconds "$ATTACK_SECONDS" \
    --server-pid "$pid" --data-dir "$folder" "$@") && rc=0 || rc=$?
  echo "$line"
  [[ -n "$line" ]] || line=" ok=no"
  report "$kind" "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
    "good POS p50 $(val good_p50_us "$line") µs, p99 $(val good_p99_us "$line") µs, max $(val good_max_us "$line") µs over $(val good_requests "$line") polls; sales answered $(val sales_answered "$line"), on disk $(val sales_on_disk "$line"), refused $(val sales_refused "$line"); RSS $(val rss_start_kib "$line") -> max $(val rss_max_kib "$line") -> $(val rss_end_kib "$line") KiB; $(attack_detail "$kind" "$line")"
  stop
}
attack_detail() {
  case $1 in
    connflood) echo "$(val opened "$2") connections opened, $(val closed_by_server "$2") closed by the program past its cap" ;;
    fulldisk) echo "health said full: $(val health_full_seen "$2"), healthy again: $(val healthy_again "$2")" ;;
    estop) echo "$(val requests_sent "$2") stop/release requests, $(val answered "$2") answered" ;;
    statusflood) echo "$(val status_bytes_unread "$2") bytes of unread requests, $(val garbage_bytes "$2") of garbage, $(val closed_by_server "$2") attackers closed" ;;
    scenario) echo "$(val posted "$2") uploads of $(val file_bytes "$2") bytes, $(val refused_400 "$2") refused with 400" ;;
    unfinished) echo "$(val connections "$2") connections, $(val closed_by_server "$2") closed as the largest holders" ;;
  esac
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

for s in "${scenarios[@]}"; do
  echo "== $s"
  case $s in
    conns)
      start 1024:4096
      before=$(rss "$pid")
      line=$(timeout 120 "$loadgen" conns --connections 1000 --timeout-ms 60000) && rc=0 || rc=$?
      echo "$line"
      report conns "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
        "answered $(val answered "$line") of 1000 in $(val seconds "$line") s (p99 $(val p99_us "$line") µs); RSS $before -> $(rss "$pid") KiB"
      stop
      # Descriptors would run out: a hard limit of 256, 400 clients.
      start 256:256
      line=$(timeout 60 "$loadgen" conns --connections 400 --timeout-ms 5000) || true
      echo "limit 256: $line"
      first=$(val answered "$line")
      refused=$(val closed_unanswered "$line")
      line=$(timeout 60 "$loadgen" conns --connections 100 --timeout-ms 5000) && rc=0 || rc=$?
      echo "after those closed: $line"
      report fd-limit "$([[ $rc == 0 && $first -ge 100 ]] && echo ok || echo FAILED)" \
        "limit 256: $first of 400 answered, $refused closed at once past the caps; then $(val answered "$line") of 100"
      stop
      ;;
    slowreader)
      start 1024:4096
      line=$(timeout 600 "$loadgen" slowreader --listeners 20 --requests 40000 --server-pid "$pid") && rc=0 || rc=$?
      echo "$line"
      report slowreader "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
        "$(val broadcasts_per_listener "$line") broadcasts to 20 listeners, identical: $(val listeners_identical "$line"); slow client dropped: $(val slow_dropped "$line"); RSS $(val rss_base_kib "$line") -> max $(val rss_max_kib "$line") KiB"
      stop
      ;;
    faults)
      start 1024:4096
      line=$(timeout 300 "$loadgen" faults --rounds 50 --clients 20 --server-pid "$pid") && rc=0 || rc=$?
      echo "$line"
      report faults "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
        "$(val fault_clients "$line") faulty clients, probes answered $(val probes_ok "$line")/$(val probes "$line"); RSS $(val rss_start_kib "$line") -> $(val rss_end_kib "$line") KiB"
      stop
      ;;
    bigframes)
      start 1024:4096
      line=$(timeout 300 "$loadgen" bigframes --frames 300 --server-pid "$pid") && rc=0 || rc=$?
      echo "$line"
      report bigframes "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
        "$(val answered "$line") of $(val frames "$line") frames of $(val frame_bytes "$line") bytes answered; RSS $(val rss_start_kib "$line") -> $(val rss_end_kib "$line") KiB"
      stop
      ;;
    api)
      start 1024:1024
      line=$(timeout 120 "$loadgen" apiflood --slow 1000 --listeners 64 --flood 8 --seconds "${API_SECONDS:-30}" \
        --server-pid "$pid") && rc=0 || rc=$?
      echo "$line"
      report api "$([[ $rc == 0 ]] && echo ok || echo FAILED)" \
        "POS round trip p50 $(val pos_p50_us "$line") µs, p99 $(val pos_p99_us "$line") µs, max $(val pos_max_us "$line") µs; new POS connections answered $(val new_pos_answered "$line")/$(val new_pos "$line"); API connections opened $(val api_connections_opened "$line"), refused $(val refused_503 "$line"); RSS max $(val rss_max_kib "$line") KiB"
      stop
      ;;
    crash)
      # The real program under a stream of requests, killed at random moments.
      start 1024:4096
      stop
      bad=0 requests=0
      for ((k = 1; k <= KILLS; k++)); do
        start 1024:4096
        timeout 60 "$loadgen" stream --seed "$k" >"$work/stream.out" 2>/dev/null &
        spid=$!
        sleep "0.$((RANDOM % 5))$((RANDOM % 10))"
        kill -9 "$pid"
        wait "$pid" 2>/dev/null || true
        pid=
        wait "$spid" || true
        requests=$((requests + $(num requests " $(cat "$work/stream.out")")))
        if ! out=$("$driver" check "$data" 2>&1); then
          echo "kill $k: $out"
          bad=$((bad + 1))
        fi
      done
      report crash-real "$([[ $bad == 0 ]] && echo ok || echo FAILED)" \
        "$KILLS kills of vantor --headless during $requests state-changing requests; state files whole after $((KILLS - bad))"
      # The crash driver: fuellings booked and settled without pause.
      folder=$work/driver
      "$driver" run "$folder" --sales 3 >/dev/null
      bad=0 sales=0 unref=0
      for ((k = 1; k <= DRIVER_KILLS; k++)); do
        "$driver" run "$folder" --seed "$k" >"$work/driver.out" &
        dpid=$!
        for _ in $(seq 1 300); do grep -q ready "$work/driver.out" && break; sleep 0.01; done
        sleep "0.$((RANDOM % 4))$((RANDOM % 10))"
        kill -9 "$dpid"
        wait "$dpid" 2>/dev/null || true
        sales=$((sales + $(num sales " $(grep -o 'sales=[0-9]*' "$work/driver.out" | tail -1)")))
        if out=$("$driver" check "$folder" 2>&1); then
          unref=$((unref + $(num unreferenced_last_sale " $out")))
        else
          echo "driver kill $k: $out"
          bad=$((bad + 1))
        fi
      done
      report crash-sales "$([[ $bad == 0 ]] && echo ok || echo FAILED)" \
        "$DRIVER_KILLS kills during $sales sales; state files whole after $((DRIVER_KILLS - bad)); $unref kills fell between storing a sale and saving its point"
      ;;
    connflood)
      attack "$data" connflood --flood "$FLOOD"
      ;;
    fulldisk)
      disk=$work/disk
      mkdir -p "$disk"
      if mount -t tmpfs -o size=4m tmpfs "$disk" 2>/dev/null; then
        attack "$disk/data" fulldisk --fill-dir "$disk"
        umount "$disk"
      else
        report fulldisk FAILED "no tmpfs could be mounted in the script's mount namespace"
      fi
      ;;
    estop | statusflood | scenario | unfinished)
      attack "$data" "$s"
      ;;
    *)
      echo "unknown scenario $s" >&2
      exit 2
      ;;
  esac
done

echo
echo "== summary ($(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
# Every scenario asked for has its result (conns adds fd-limit, crash adds two).
expected=0
for s in "${scenarios[@]}"; do
  case $s in conns | crash) expected=$((expected + 2)) ;; *) expected=$((expected + 1)) ;; esac
done
if ((${#summary[@]} != expected)); then
  echo "only ${#summary[@]} of $expected results: a scenario was cut short" >&2
  failed=1
fi
errors=$(grep -c "UNCAUGHT EXCEPTION" "$work/bin/vantor.log" 2>/dev/null || true)
echo "errors reported in the traffic log: ${errors:-0} (clients that reset or were dropped)"
exit "$failed"
