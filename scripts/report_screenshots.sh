#!/usr/bin/env bash
# Takes the report's pictures in docs/ (report-summary.png, report-chart.png,
# report-coverage.png, report-sweep.png, report-sweep-never-retries.png,
# report-generator.png): the report's and the sweep's program tests run the ready-made
# suite, a POS that never clears a sale, a generator run and two robustness sweeps (a
# correct POS through the whole matrix, one that never follows a lost reply up) against
# the real program in a network namespace of their own and keep their results; their
# paths are written as a user's would be, each is drawn with --from, and headless
# Chromium takes each part.
#
#   scripts/report_screenshots.sh [OUT_DIR]     # by default docs/
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
out=$(realpath -m "${1:-docs}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-report-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$BUILD_DIR" --target vantor test_report_program test_sweep_program
userns=()
[[ $(id -u) -ne 0 ]] && userns=(-r)
unshare "${userns[@]}" -n env VANTOR_KEEP_REPORTS="$work" QT_QPA_PLATFORM=offscreen \
  bash -c "ip link set lo up && '$BUILD_DIR/tests/report/test_report_program' &&
    '$BUILD_DIR/tests/sweep/test_sweep_program'" >"$work/tests.log" 2>&1 ||
  { cat "$work/tests.log"; exit 1; }
shown() {  # RESULT NAME
  node tests/web/report_sample.mjs "$work/$1.json" "$work/$2.json"
  "$BUILD_DIR/vantor" --report-html "$work/$2.html" --from "$work/$2.json"
}
shown suite suite-shown
shown sweep sweep-shown
shown sweep-never-retries never-retries-shown
shown bad bad-shown
shown soak soak-shown
node tests/web/report_screenshots.mjs "$out" summary="$work/suite-shown.html#header" \
  chart="$work/bad-shown.html#scenario-1 .chart" coverage="$work/suite-shown.html#coverage" \
  sweep="$work/sweep-shown.html#sweep" sweep-never-retries="$work/never-retries-shown.html#sweep" \
  generator="$work/soak-shown.html#scenario-1 .generator-charts"
