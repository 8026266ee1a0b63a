#!/usr/bin/env bash
# The Python client as a user installs it: `pip install clients/python` into a fresh
# virtual environment with no package index at all, then its tests with Debian's pytest
# (the environment sees the system's packages) against the real vantor-headless. The
# fixture comes from the installed package's pytest plugin.
#   run_python_tests.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
src="$2"
venv="$build/python-client-venv"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$src/clients/python"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
VANTOR_BIN="$build/vantor-headless" "$venv/bin/python" -m pytest -p no:cacheprovider --basetemp="$tmp/pytest" \
  "$src/clients/python/tests"
