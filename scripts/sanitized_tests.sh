#!/usr/bin/env bash
# The sanitizer stage of CI: builds the test programs that drive the control API, the POS
# channels, the scenario runner, the emulator and the faults (their tests are labelled
# "sanitized" in tests/CMakeLists.txt), with the program they start, under AddressSanitizer
# and UndefinedBehaviorSanitizer into build-sanitized/, and runs them through CTest.
#
#   scripts/sanitized_tests.sh [ctest arguments]
#
# Every report is fatal: the process that meets undefined behaviour, a memory error or (at
# its exit) a leak stops with an error. UndefinedBehaviorSanitizer writes to the standard
# error, which CTest shows for a test that fails (a program a test starts shares it);
# AddressSanitizer and LeakSanitizer write to build-sanitized/sanitizer-reports/, so that
# the leaks of a program a test starts, found as it exits, are not lost. The stage fails
# when a test fails or a report is there, and ends with the first lines of each.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh

build=build-sanitized
start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE=ON -DVANTOR_BUILD_BENCH=OFF
cmake --build "$build" --target sanitized_tests
built=$SECONDS

reports="$root/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen


status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L sanitized -LE slow "$@" || status=$?
echo "sanitizer stage: build $((built - start)) s, tests $((SECONDS - built)) s"

log="$build/Testing/Temporary/LastTest.log"
if [[ -f $log ]] && grep -q "runtime error:" "$log"; then
  echo "undefined behaviour found:" >&2
  grep -o "[^ ]*: runtime error: .*" "$log" | sed 's/0x[0-9a-f]*/0x.../g' | sort | uniq -c >&2
  status=1
fi
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  echo "sanitizer reports (${#found[@]}), the first lines of each:" >&2
  for f in "${found[@]}"; do
    echo "== $f" >&2
    head -n 16 "$f" >&2
  done
  status=1
fi
exit "$status"
