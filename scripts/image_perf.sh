#!/usr/bin/env bash
# The container image's figures (docs/performance.md): its size, the time from `podman run`
# to a healthy site (health route 200), the program's resident size in the container, and
# SITES sites (default 20) started together as SITES containers, each with its own volume
# and loopback address: time until all are healthy and their total resident size. Runs
# in a network namespace of its own; builds the image first (scripts/image.sh).
#   scripts/image_perf.sh            SITES=5 scripts/image_perf.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SITES=${SITES:-20}
if [[ "${VANTOR_IMAGE_PERF_INSIDE:-0}" != 1 ]]; then
  scripts/image.sh
  export VANTOR_IMAGE_PERF_INSIDE=1 SITES
  exec unshare -n "$0" "$@"
fi
ip link set lo up
source scripts/podman_env.sh
version="$(sed -n 's/^project(vantor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
tag="${VANTOR_IMAGE:-vantor:$version}"
token=perf-token
now() { date +%s.%N; }
healthy() { curl -sf -o /dev/null "http://$1:5080/api/v1/health"; }
# The resident size (kB) of vantor-headless in a container, from the host's /proc.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$(podman inspect --format '{{.State.Pid}}' "$1")/status"; }

cleanup() {
  podman rm --force --time 0 $(podman ps -aq --filter label=vantor-perf) >/dev/null 2>&1 || true
  podman volume rm --force $(podman volume ls -q --filter label=vantor-perf) >/dev/null 2>&1 || true
}
trap cleanup EXIT
cleanup

start_site() {  # start_site N: the site on 127.0.1.N
  local addr="127.0.1.$1"
  podman volume create --label vantor-perf "vantor-perf-$1" >/dev/null
  # As the README runs the image: a read-only root and limits that need no privilege.
  podman run -d --label vantor-perf --name "vantor-perf-$1" --read-only \
    --ulimit nofile=8192:8192 --ulimit nproc=4096:4096 -e VANTOR_API_TOKEN=$token \
    -v "vantor-perf-$1:/data" -p "$addr:5001:5001" -p "$addr:5002:5002" -p "$addr:5005:5005" \
    -p "$addr:5080:5080" "$tag" >/dev/null 2>&1  # (no systemd here to schedule the periodic health check)
}

echo "image: $(podman image inspect --format '{{.Size}}' "$tag" | awk '{printf "%.1f MB", $1 / 1e6}')"

# One site, three times.
for round in 1 2 3; do
  t0=$(now)
  start_site 1
  t1=$(now)
  until healthy 127.0.1.1; do sleep 0.01; done
  t2=$(now)
  started="$(podman inspect --format '{{.State.StartedAt}}' vantor-perf-1)"
  echo "one site, round $round: podman run returned after $(echo "$t1 - $t0" | bc) s, healthy after $(echo "$t2 - $t0" | bc) s" \
       "($(echo "$t2 - $(date -d "${started% UTC}" +%s.%N)" | bc) s after the container started); resident $(rss_kb vantor-perf-1) kB"
  cleanup
done

# SITES sites at once.
t0=$(now)
for n in $(seq 1 "$SITES"); do start_site "$n" & done
wait
for n in $(seq 1 "$SITES"); do until healthy "127.0.1.$n"; do sleep 0.02; done; done
t1=$(now)
total=0
for n in $(seq 1 "$SITES"); do total=$((total + $(rss_kb "vantor-perf-$n"))); done
echo "$SITES sites: all healthy $(echo "$t1 - $t0" | bc) s after the first podman run; total resident $((total / 1024)) MB" \
     "($((total / SITES)) kB a site)"
sleep 10
total=0
for n in $(seq 1 "$SITES"); do total=$((total + $(rss_kb "vantor-perf-$n"))); done
echo "$SITES sites, 10 s later: total resident $((total / 1024)) MB; CPU: $(podman stats --no-stream --format '{{.CPUPerc}}' | tr '\n' ' ')"
