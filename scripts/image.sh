#!/usr/bin/env bash
# Builds the container image of vantor-headless from Debian's packages and the built .deb
# only: no image registry is asked for anything.
#
#   scripts/image.sh [--save FILE]
#
# 1. The root file system: Debian (this machine's release, from this machine's apt
#    sources) with the packages the .deb depends on, made by mmdebstrap without apt,
#    documentation, manuals or translations, and a user `vantor` (10001) with the data
#    folder /data. It is cached, keyed by its package list and the recipe, in
#    $VANTOR_IMAGE_CACHE (default ~/.cache/vantor-image).
# 2. The .debs (vantor and python3-vantor) installed into a copy of it with dpkg.
# 3. podman builds the image from that tree (deploy/image/Containerfile, in Docker's
#    format, which carries the health check): vantor:<version>.
#
# Podman on these machines wants runc and the cgroupfs manager: they are given in a
# containers.conf of the build's own (through CONTAINERS_CONF), never in the machine's
# files. Set VANTOR_PODMAN_ROOT to keep the images in a store of their own
# (the tests do). Needs root, mmdebstrap and podman (scripts/deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/podman_env.sh

save=""
if [[ "${1:-}" == "--save" ]]; then save="${2:?--save wants a file}"; fi

build="${BUILD_DIR:-build}"
version="$(sed -n 's/^project(vantor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$build/vantor_${version}_amd64.deb"
python_deb="$build/python3-vantor_${version}_all.deb"
if [[ ! -f "$deb" || ! -f "$python_deb" ||
      -n "$(find "$build/vantor" "$build/vantor-headless" "$build/packaging/python3-vantor.stamp" -newer "$deb" 2>/dev/null)" ]]; then
  echo "image.sh: building the packages"
  cmake --build "$build" --target package >/dev/null
fi
tag="${VANTOR_IMAGE:-vantor:$version}"
work="$build/image"
mkdir -p "$work"

# The packages of the root file system: the .deb's dependencies (the first of each set of
# alternatives), sorted. The key also covers this machine's apt sources and the recipe
# below, so a change to any of them makes a new root.
deps="$( (dpkg-deb -f "$deb" Depends; echo ,; dpkg-deb -f "$python_deb" Depends) | tr ',' '\n' |
  sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$' | sort -u | paste -sd, -)"
sources=/etc/apt/sources.list.d/debian.sources
[[ -f "$sources" ]] || sources=/etc/apt/sources.list
recipe_version=1
key="$(printf '%s\n%s\n%s\n' "$recipe_version" "$deps" "$(cat "$sources" /etc/os-release)" | sha256sum | cut -c1-16)"
cache="${VANTOR_IMAGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor-image}"
rootfs="$cache/rootfs-$key.tar"
mkdir -p "$cache"
if [[ ! -f "$rootfs" ]]; then
  echo "image.sh: making the root file system ($deps)"
  mmdebstrap --quiet --variant=essential --format=tar --include="$deps" \
    --hook-dir=/usr/share/mmdebstrap/hooks/maybe-merged-usr --aptopt='APT::Install-Recommends "false"' \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/lintian/*' \
    --customize-hook='echo "vantor:x:10001:10001:vantor:/home/vantor:/usr/sbin/nologin" >> "$1/etc/passwd"' \
    --customize-hook='echo "vantor:x:10001:" >> "$1/etc/group"' \
    --customize-hook='install -d -o 10001 -g 10001 -m 0750 "$1/data" "$1/home/vantor"' \
    --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/* "$1"/var/log/*' \
    "$(. /etc/os-release && echo "$VERSION_CODENAME")" "$rootfs.part" "$sources"
  mv "$rootfs.part" "$rootfs"
fi

echo "image.sh: installing $deb and $python_deb"
tree="$work/rootfs"
rm -rf "$tree"
mkdir -p "$tree"
tar -C "$tree" -xf "$rootfs"
# The maintainer scripts run chrooted in the tree (python3-vantor's byte-compiles its
# modules with the tree's python3).
dpkg --root="$tree" \
  --path-exclude='/usr/share/doc/*' --path-include='/usr/share/doc/vantor/*' \
  --path-include='/usr/share/doc/python3-vantor/*' --path-exclude='/usr/share/man/*' \
  --install "$deb" "$python_deb" >/dev/null
tar -C "$tree" -cf "$work/rootfs.tar" .
rm -rf "$tree"

echo "image.sh: building $tag"
podman build --quiet --format docker --squash-all --network none --tag "$tag" \
  --build-arg VERSION="$version" --file deploy/image/Containerfile "$work" >/dev/null
rm -f "$work/rootfs.tar"
if [[ -n "$save" ]]; then
  podman save --format docker-archive --output "$save" "$tag"
  echo "image.sh: saved $tag to $save (docker load -i $save)"
fi
podman image inspect --format '{{.Id}} {{.Size}}' "$tag" | awk -v t="$tag" '{printf "image.sh: %s %s, %.1f MB\n", t, substr($1, 1, 12), $2 / 1e6}'
