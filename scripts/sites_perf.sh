#!/usr/bin/env bash
# Starts SITES sites of the real program at once (default 20), each on its own address
# (127.0.0.2 and on) with its own data folder, all as one user with one home, in a network
# namespace of their own, and reports how long after the start each one answered its
# health check with 200 (median and slowest), then stops them.
#
#   scripts/sites_perf.sh                    # build-rel/vantor-headless, 20 sites
#   SITES=50 VANTOR_BIN=build/vantor scripts/sites_perf.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SITES=${SITES:-20}
VANTOR_BIN=${VANTOR_BIN:-build-rel/vantor-headless}
if [[ "${VANTOR_SITES_INSIDE:-0}" != 1 ]]; then
  if [[ ! -x "$VANTOR_BIN" ]]; then
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-rel --target vantor-headless
  fi
  userns=()
  [[ $(id -u) -ne 0 ]] && userns=(-r)
  export VANTOR_SITES_INSIDE=1 SITES VANTOR_BIN
  exec unshare "${userns[@]}" -n "$0" "$@"
fi
ip link set lo up
bin=$(realpath "$VANTOR_BIN")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-sites.XXXXXX")
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
now_ms() { date +%s%3N; }
start=$(now_ms)
for ((i = 2; i < SITES + 2; i++)); do
  "$bin" --headless --listen 127.0.0.$i --api-bind 127.0.0.$i --data-dir "$work/site$i" >"$work/site$i.out" 2>&1 &
  pids+=($!)
done
times=()
for ((i = 2; i < SITES + 2; i++)); do
  until "$bin" --health http://127.0.0.$i:5080 >/dev/null 2>&1; do
    if (($(now_ms) - start > 60000)); then echo "site $i not healthy within 60 s" >&2; exit 1; fi
    sleep 0.01
  done
  times+=($(($(now_ms) - start)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "sites=$SITES healthy_median_ms=$(sed -n "$(((SITES + 1) / 2))p" <<<"$sorted") healthy_max_ms=$(tail -1 <<<"$sorted") load=$(cut -d' ' -f1 /proc/loadavg)"
