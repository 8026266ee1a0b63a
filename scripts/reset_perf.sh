#!/usr/bin/env bash
# How long a test waits between cases: the real program's first start on an empty data
# folder (to its ready line), then 20 each of POST /api/v1/reset, PUT /api/v1/config
# with the configuration it has, and POST /api/v1/forecourt/clear, timed by curl.
# Usage: scripts/reset_perf.sh [build/vantor]; run it in a network namespace of its own
# (unshare -rn sh -c 'ip link set lo up; scripts/reset_perf.sh') so that the fixed ports
# are free.
set -euo pipefail
bin=${1:-build/vantor}
d=$(mktemp -d)
t0=$(date +%s%N)
$bin --headless --listen 127.0.0.1 --data-dir $d/data > $d/out 2>&1 &
pid=$!
until grep -q "ready" $d/out 2>/dev/null; do sleep 0.005; done
t1=$(date +%s%N)
echo "first start on an empty folder to ready line: $(( (t1-t0)/1000000 )) ms"
api=http://127.0.0.1:5080/api/v1
j='Content-Type: application/json'
cfg=$(curl -s $api/config)
for what in reset config clear; do
  for i in $(seq 1 20); do
    case $what in
      reset) curl -s -o /dev/null -w '%{time_total}\n' -H "$j" -d '{}' $api/reset;;
      config) curl -s -o /dev/null -w '%{time_total}\n' -X PUT -H "$j" -d "$cfg" $api/config;;
      clear) curl -s -o /dev/null -w '%{time_total}\n' -H "$j" -d '{}' $api/forecourt/clear;;
    esac
  done | sort -n | awk -v w=$what '{a[NR]=$1} END {printf "%s: median %.1f ms, max %.1f ms (n=%d)\n", w, a[int((NR+1)/2)]*1000, a[NR]*1000, NR}'
done
kill $pid; wait $pid 2>/dev/null
rm -rf $d
