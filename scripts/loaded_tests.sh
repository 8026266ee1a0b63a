#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) RUNS times in a row while every core is kept
# busy by another process (stress-ng --cpu 0: one busy worker per core), then stops the
# load and runs it once more on two cores only (taskset -c 0,1 for CTest and everything
# it starts, so CTest also runs two tests at a time). A test that judges time instead of
# waiting for what it waits for fails here first. Prints a line per run (passed or not,
# its time, the load average at its end) and a summary: runs passed, failures by test.
#
#   scripts/loaded_tests.sh                 # 5 loaded runs and the 2-core run
#   RUNS=10 scripts/loaded_tests.sh         # more loaded runs
#   TWO_CORES=0 scripts/loaded_tests.sh     # without the 2-core run
#   TWO_CORE_LOAD=1 scripts/loaded_tests.sh # the 2-core run with those two cores kept busy too
#   scripts/loaded_tests.sh -R Faults       # arguments go on to CTest (here: some tests only)
#
# Needs stress-ng (VANTOR_DEV_TOOLS=1 scripts/deps.sh). The logs of the runs go to
# build/loaded-tests/ (run-N.log); the summary also to build/loaded-tests/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
TWO_CORES=${TWO_CORES:-1}
TWO_CORE_LOAD=${TWO_CORE_LOAD:-0}

if ! command -v stress-ng >/dev/null; then
  echo "loaded_tests.sh: stress-ng is missing; run VANTOR_DEV_TOOLS=1 scripts/deps.sh" >&2
  exit 2
fi

# Built once up front, so that the runs time the tests and not the build.
scripts/deps.sh
scripts/build.sh

out=build/loaded-tests
rm -rf "$out"
mkdir -p "$out"
summary="$out/summary.txt"
: >"$summary"

load_pid=
start_load() {
  # A session of its own, so the load (stress-ng and its workers) is stopped as a group.
  setsid stress-ng "$@" --quiet >/dev/null 2>&1 &
  load_pid=$!
  sleep 1
}
stop_load() {
  if [[ -n "$load_pid" ]]; then
    kill -TERM -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

say() { echo "$*" | tee -a "$summary"; }

declare -A failures=()
passed=0
total=0
# run <name> <command...>: one run of the test command, its line and its failures counted.
run() {
  local name=$1
  shift
  local log="$out/$name.log" start end rc=0
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1 || rc=$?
  end=$(date +%s.%N)
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  total=$((total + 1))
  local failed=()
  # CTest's list of failed tests: "  12 - name (Failed)".
  while IFS= read -r test; do
    [[ -n "$test" ]] && failed+=("$test")
  done < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (.*)$/\1/p')
  if ((rc == 0)); then
    passed=$((passed + 1))
  elif ((${#failed[@]} == 0)); then
    failed=("(the test command failed before CTest ran; see $log)")
  fi
  local test
  for test in "${failed[@]}"; do failures["$test"]=$((${failures["$test"]:-0} + 1)); done
  say "$(printf '%-10s %-6s %7.1f s   load average at the end %s%s' "$name" \
    "$([[ $rc == 0 ]] && echo passed || echo FAILED)" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$load" \
    "$( ((${#failed[@]})) && printf '   failed: %s' "${failed[*]}")")"
}

say "loaded_tests.sh: $(nproc) cores; $RUNS runs with stress-ng --cpu 0, then $([[ $TWO_CORES == 1 ]] && echo "one on 2 cores" || echo "no 2-core run")"
start_load --cpu 0
for ((i = 1; i <= RUNS; i++)); do
  run "run-$i" scripts/test.sh "$@"
done
stop_load

if [[ "$TWO_CORES" == 1 ]]; then
  if [[ "$TWO_CORE_LOAD" == 1 ]]; then start_load --cpu 2 --taskset 0,1; fi
  run "two-cores" taskset -c 0,1 scripts/test.sh "$@"
  stop_load
fi

say "runs passed: $passed of $total"
if ((${#failures[@]})); then
  say "failures by test:"
  for test in "${!failures[@]}"; do say "  ${failures[$test]}x $test"; done
fi
((passed == total))
