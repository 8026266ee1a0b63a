#!/usr/bin/env bash
# Installs the Debian packages vantor needs to build, run and test, skipping those
# already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  tshark
)
# Extra tools for the developer scripts (fuzzing, load tests, screenshots); load.sh and
# perf.sh need ip (iproute2) and top (procps), perf.sh PROFILE=1 needs perf (linux-perf),
# counting system calls per request needs strace.
if [[ "${VANTOR_DEV_TOOLS:-0}" == 1 ]]; then
  packages+=(clang libclang-rt-14-dev xvfb xdotool imagemagick iproute2 procps linux-perf strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  # tshark's package asks whether non-root users may capture; the preseed answers no.
  if [[ " ${missing[*]} " == *" tshark "* ]]; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo[@]}" debconf-set-selections
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
