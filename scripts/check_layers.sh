#!/usr/bin/env bash
# Lists the includes between the folders of src/ and fails on any that points upward.
#
# The layers, lowest first. A folder may include its own files and those of any folder on
# an earlier line; folders on one line stand side by side and may not include each other.
# A new folder must be given a line here before it may be included from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "common"
  "net"
  "logging"
  "wire"
  "matching"
  "forecourt"
  "config"
  "protocol"
  "proxy"
  "faults"
  "simulator"
  "inspector"
  "journal"
  "checks"
  "coverage"
  "latency"
  "emulator"
  "generator recording"
  "scenario"
  "report"
  "sweep"
  "gui web api"
  "app"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

verbose=0
[[ "${1:-}" == "-v" ]] && verbose=1

declare -A edges
bad=0
while IFS= read -r -d '' file; do
  from=${file#src/}
  from=${from%%/*}
  if [[ -z "${rank[$from]+x}" ]]; then
    echo "check_layers: src/$from has no layer: add it to scripts/check_layers.sh" >&2
    bad=1
    continue
  fi
  while IFS= read -r to; do
    [[ "$to" == "$from" ]] && continue
    edges["$from -> $to"]=1
    if [[ -z "${rank[$to]+x}" ]]; then
      echo "check_layers: $file includes $to/, which has no layer" >&2
      bad=1
    elif (( rank[$to] >= rank[$from] )); then
      echo "check_layers: $file includes $to/ (layer ${rank[$to]}), not below $from/ (layer ${rank[$from]})" >&2
      bad=1
    fi
  done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' "$file" | sort -u)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if (( verbose )); then
  printf '%s\n' "${!edges[@]}" | sort
fi
if (( bad )); then
  echo "check_layers: includes point upward or sideways; see above" >&2
  exit 1
fi
echo "check_layers: ${#edges[@]} folder-to-folder includes, none upward"
