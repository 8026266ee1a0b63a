#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over C++ files of src/ and fails on any
# warning, naming each.
#
#   scripts/tidy.sh            the files changed against main (committed or not)
#   scripts/tidy.sh --all      every file of src/ (the test command's check_tidy)
#   scripts/tidy.sh FILE ...   those files
#
# It reads build/compile_commands.json (the build writes it; BUILD_DIR names another
# build folder) and runs one clang-tidy a core.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
if ! command -v clang-tidy >/dev/null; then
  echo "tidy: clang-tidy is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "tidy: no $build/compile_commands.json; build first (scripts/build.sh)" >&2
  exit 2
fi
files=()
if [[ "${1:-}" == --all ]]; then
  mapfile -t files < <(git ls-files 'src/*.cpp')
elif (($#)); then
  files=("$@")
else
  base="$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)"
  mapfile -t files < <({ git diff --name-only "$base" -- 'src/*.cpp' 'src/*.h'; git ls-files -o --exclude-standard 'src/*.cpp'; } | sort -u)
fi
# A header is checked through the files that include it (HeaderFilterRegex): take the
# sources of its folder.
sources=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue
  case "$f" in
    *.h) for s in "$(dirname "$f")"/*.cpp; do [[ -f "$s" ]] && sources+=("$s"); done ;;
    *.cpp) sources+=("$f") ;;
  esac
done
if ((${#sources[@]} == 0)); then
  echo "tidy: nothing to check"
  exit 0
fi
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)
out="$(printf '%s\0' "${sources[@]}" |
  xargs -0 -r -n 4 -P "$(nproc)" clang-tidy -p "$build" --quiet 2>/dev/null || true)"
warnings="$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' <<<"$out" | sort -u || true)"
if [[ -n "$warnings" ]]; then
  echo "$warnings"
  echo "tidy: $(wc -l <<<"$warnings") warnings in ${#sources[@]} files" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} files clean"
