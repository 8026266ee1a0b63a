#!/usr/bin/env bash
# Checks the built .deb as Debian's tools do: lintian without errors, the desktop entry,
# the AppStream metadata and the systemd unit validated, the dependencies as computed,
# the manual page, and the dissector where Wireshark looks for Lua plugins.
#   validate_package.sh DEB
set -euo pipefail
deb="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Lintian: no errors (warnings are printed for a reader).
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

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
echo "package valid: $(basename "$deb")"
