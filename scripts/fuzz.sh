#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one, one after
# the other in a single process, against its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds] [target ...]
#
# seconds: how long each target runs (default 600). Targets: receive, config_files,
# state_files, api, api_session (default: all). New inputs the fuzzer finds go to
# build-fuzz/corpus/, logs to build-fuzz/logs/, and a crashing input to
# build-fuzz/artifacts/; none of them enter the repository. Exits non-zero when any target
# crashes, leaks or times out. VANTOR_FUZZ_FLAGS adds libFuzzer options to every run
# ("-detect_leaks=0"); VANTOR_FUZZ_TRACE and VANTOR_FUZZ_AVOID reach the api_session
# target (fuzz/api_session_fuzzer.cpp says what they do).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(receive config_files state_files api api_session); fi

VANTOR_DEV_TOOLS=1 scripts/deps.sh

build=build-fuzz
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVANTOR_BUILD_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF
fi
cmake --build "$build" --target fuzz_receive fuzz_config_files fuzz_state_files fuzz_api fuzz_api_session

# The targets write their scratch data folders with many small synced files: keep them
# in memory when the machine has a shared-memory file system.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

mkdir -p "$build/logs" "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  case $t in
    receive) max_len=8192 ;;
    config_files) max_len=1024 ;;
    state_files) max_len=8192 ;;
    api) max_len=16384 ;;
    api_session) max_len=4096 ;;
    *) echo "unknown target: $t" >&2; exit 2 ;;
  esac
  mkdir -p "$build/corpus/$t"
  log="$build/logs/$t.log"
  echo "fuzz_$t: ${seconds}s, log in $log"
  # shellcheck disable=SC2086 # the options are words
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" ${VANTOR_FUZZ_FLAGS:-} \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^Done' "$log" | tr '\n' ' '
    echo
  else
    echo "fuzz_$t FAILED; see $log and $build/artifacts/" >&2
    tail -n 30 "$log" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "crashed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
