#!/usr/bin/env bash
# Installs what is missing, builds, and starts the emulator. Arguments go to vantor
# (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec build/vantor "$@"
