#!/usr/bin/env bash
# Installs both packages into a scratch root (dpkg -x) and runs the installed
# vantor-headless through a sale with the Python client's sale test, the client and its
# pytest plugin taken from the python3-vantor package (found through its dist-info's entry
# point, as the system's pytest finds it once the package is installed). Then
# `--scenario suite` of the installed program finds the packaged scenarios.
#   install_and_sell.sh DEB PYTHON_DEB SOURCE_DIR
set -euo pipefail
deb="$1"
python_deb="$2"
src="$3"
root="$(mktemp -d)"
pid=""
trap '[[ -z "$pid" ]] || kill "$pid" 2>/dev/null || true; rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$python_deb" "$root"
"$root/usr/bin/vantor-headless" --version
packaged="$root/usr/lib/python3/dist-packages"
PYTHONPATH="$packaged" /usr/bin/python3 -c \
  'import sys, vantor; assert vantor.__file__.startswith(sys.argv[1]), vantor.__file__' "$packaged"
PYTHONPATH="$packaged:$src/clients/python/tests" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --basetemp="$root/pytest" --vantor-bin "$root/usr/bin/vantor-headless" \
  "$src/clients/python/tests/test_sale.py"

# The installed program reads the suite from the package's folder and waits for a POS.
out="$root/suite.out"
"$root/usr/bin/vantor-headless" --scenario suite --listen 127.0.0.94 --api-bind 127.0.0.94 \
  --data-dir "$root/site" >"$out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "ready:" "$out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
grep -q "ready:" "$out" || { cat "$out"; echo "FAIL: --scenario suite did not start" >&2; exit 1; }
mv "$root/usr/share/vantor/scenarios" "$root/usr/share/vantor/elsewhere"
if "$root/usr/bin/vantor-headless" --scenario suite --data-dir "$root/site2" 2>"$root/err"; then
  echo "FAIL: --scenario suite started without the scenarios" >&2
  exit 1
fi
grep -q "usr/share/vantor/scenarios" "$root/err" || { cat "$root/err"; exit 1; }
echo "installed: sale, client from python3-vantor, suite found"
