#!/usr/bin/env bash
# Checks the built packages as Debian's tools do: lintian without errors or warnings on
# both, the desktop entry, the AppStream metadata and the systemd unit validated, the
# dependencies as computed, the manual page, the dissector where Wireshark looks for Lua
# plugins, the ready-made scenarios, and python3-vantor's modules and pytest entry point
# where the system's python3 looks.
#   validate_package.sh DEB PYTHON_DEB
set -euo pipefail
deb="$1"
python_deb="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Lintian: neither errors nor warnings (the informational tags are printed for a reader).
lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$python_deb" || fail "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata"
# The unit as systemd reads it, one instance of it, against the installed tree (ExecStart
# must exist there); the targets it names are the system's, not the package's.
systemd-analyze verify --root="$root" --recursive-errors=no --man=no vantor@site1.service || fail "systemd unit"
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/vantor.svg" && -f "$root/usr/share/icons/hicolor/256x256/apps/vantor.png" ]] ||
  fail "icons"
for p in vantor vantor-headless; do
  [[ -x "$root/usr/bin/$p" ]] || fail "/usr/bin/$p missing"
  man -l "$root/usr/share/man/man1/$p.1.gz" >/dev/null 2>&1 || [[ -L "$root/usr/share/man/man1/$p.1.gz" ]] ||
    fail "manual page of $p"
done
# Depends holds what vantor-headless needs and no graphical library (nor Qt's network
# libraries: the program's sockets are its own); the window's libraries are recommended.
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
[[ "$depends" == *libqt6core6* ]] || fail "Depends: $depends"
[[ "$depends" != *libqt6network6* && "$depends" != *libqt6websockets6* ]] ||
  fail "Depends holds a library of Qt's network: $depends"
[[ "$depends" != *libqt6gui6* && "$depends" != *libqt6widgets6* ]] || fail "Depends holds a graphical library: $depends"
[[ "$recommends" == *libqt6widgets6* ]] || fail "Recommends: $recommends"
# The dissector lies in the folder tshark names for global Lua plugins.
if command -v tshark >/dev/null; then
  folder="$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')"
  [[ -n "$folder" && -f "$root$folder/vantor.lua" ]] || fail "vantor.lua is not in Wireshark's plugin folder $folder"
fi
# The suite that `--scenario suite` names, every file of the source's scenarios/.
for f in "$(dirname "$0")"/../../scenarios/*.yaml; do
  [[ -f "$root/usr/share/vantor/scenarios/$(basename "$f")" ]] || fail "scenario $(basename "$f") not in the package"
done

# python3-vantor: architecture-independent, for the system's python3, its modules and
# dist-info in dist-packages, the pytest plugin registered, byte-compiled on installation
# and cleaned on removal.
py="$(mktemp -d)"
trap 'rm -rf "$root" "$py"' EXIT
dpkg-deb -x "$python_deb" "$py"
[[ "$(dpkg-deb -f "$python_deb" Architecture)" == all ]] || fail "python3-vantor is not Architecture: all"
[[ "$(dpkg-deb -f "$python_deb" Depends)" == *python3* ]] || fail "python3-vantor does not depend on python3"
site="$py/usr/lib/python3/dist-packages"
[[ -f "$site/vantor/__init__.py" && -f "$site/vantor/pytest_plugin.py" ]] || fail "the client's modules"
grep -qx "vantor = vantor.pytest_plugin" "$site"/vantor-*.dist-info/entry_points.txt || fail "pytest11 entry point"
grep -q "^License: Apache-2.0" "$site"/vantor-*.dist-info/METADATA || fail "licence in the client's metadata"
[[ -f "$py/usr/share/doc/python3-vantor/copyright" ]] || fail "python3-vantor's copyright"
control="$(mktemp -d)"
dpkg-deb -e "$python_deb" "$control"
grep -q "py3compile -p python3-vantor" "$control/postinst" && grep -q "py3clean -p python3-vantor" "$control/prerm" ||
  fail "python3-vantor's maintainer scripts"
rm -rf "$control"
echo "packages valid: $(basename "$deb") $(basename "$python_deb")"
