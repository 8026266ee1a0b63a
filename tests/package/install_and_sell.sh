#!/usr/bin/env bash
# Installs the .deb into a scratch root (dpkg -x) and runs the installed vantor-headless
# through a sale, with the Python client's sale test.
#   install_and_sell.sh DEB SOURCE_DIR
set -euo pipefail
deb="$1"
src="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/vantor-headless" --version
PYTHONPATH="$src/clients/python/src" /usr/bin/python3 -m pytest -q -p no:cacheprovider -p vantor.pytest_plugin \
  --basetemp="$root/pytest" --vantor-bin "$root/usr/bin/vantor-headless" \
  "$src/clients/python/tests/test_sale.py"
