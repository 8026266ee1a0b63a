#!/usr/bin/env bash
# Installs the Debian packages vantor needs to build, run and test, skipping those
# already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  # The test command checks the layout of the code with clang-format and src/ with
  # clang-tidy.
  clang-format clang-tidy
  # Qt WebSockets: the tests' and benchmarks' event-stream clients only (the program's
  # sockets are its own).
  qt6-base-dev qt6-websockets-dev libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  # Scenario files are YAML: yaml-cpp is the YAML reader Debian keeps (else we would write one).
  libyaml-cpp-dev
  tshark chromium
  # The shipping tests: the Debian package checked with Debian's tools (lintian,
  # desktop-file-validate, appstreamcli, systemd-analyze), the container image built with
  # mmdebstrap and run with podman (runc, CNI networking), the Python client installed
  # with pip into a virtual environment and tested with pytest, the metrics read with the
  # Prometheus client's text parser.
  lintian desktop-file-utils appstream systemd libxml2-utils
  mmdebstrap podman buildah runc containernetworking-plugins iptables uidmap
  python3 python3-venv python3-pip python3-pytest python3-prometheus-client
  # The Java client is built with the JDK alone and tested with Debian's JUnit 5 (its
  # console launcher runs the tests; its API is what the client's extension builds on).
  openjdk-17-jdk-headless junit5
  # The compose example of the suite against a POS container is run with podman-compose;
  # podman's CNI networks resolve the containers' names with the dnsname plugin.
  podman-compose golang-github-containernetworking-plugin-dnsname
)
# node and npm drive the web console's browser test; a node already on the machine is used.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
# Extra tools for the developer scripts (fuzzing, load tests, screenshots, the icon's PNG
# drawn from its SVG with rsvg-convert); load.sh and
# perf.sh need ip (iproute2) and top (procps), perf.sh PROFILE=1 needs perf (linux-perf),
# counting system calls per request needs strace, loaded_tests.sh keeps every core busy
# with stress-ng while the test command runs.
if [[ "${VANTOR_DEV_TOOLS:-0}" == 1 ]]; then
  packages+=(clang libclang-rt-14-dev xvfb xdotool imagemagick iproute2 procps linux-perf strace librsvg2-bin stress-ng)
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

# The node packages of the tests, at the versions of their committed lockfiles, reinstalled
# when a lockfile changes: the browser test's driver (puppeteer-core, with Debian's
# chromium as its browser; it never downloads one) and the Kubernetes schema checker of
# the deployment examples.
tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests"
for folder in web deploy; do
  lock_sum="$(sha256sum "$tests/$folder/package-lock.json" | cut -d' ' -f1)"
  if [[ "$(cat "$tests/$folder/node_modules/.lock-sha256" 2>/dev/null)" != "$lock_sum" ]]; then
    echo "Installing the node packages of tests/$folder (npm ci)"
    (cd "$tests/$folder" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" > "$tests/$folder/node_modules/.lock-sha256"
  fi
done
