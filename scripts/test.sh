#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest, except those
# labelled "slow" (runs of more than a minute; ctest --test-dir build -L slow runs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE slow "$@"
