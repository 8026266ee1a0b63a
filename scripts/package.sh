#!/usr/bin/env bash
# Makes the Debian packages from a fresh clone or an existing build: installs what is
# missing, configures and builds build/ (scripts/build.sh), then CPack writes
# build/vantor_<version>_amd64.deb and build/python3-vantor_<version>_all.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
cmake --build build --target package
ls -l build/*.deb
