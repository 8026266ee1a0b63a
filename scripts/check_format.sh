#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the committed .clang-format, and
# names each such file. Run clang-format -i on the files it names to mend them.
set -euo pipefail
cd "$(dirname "$0")/.."
list() { git ls-files -z '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -print0; }
# clang-format names every line it would change ("file:line:col: error: code should be
# clang-formatted"); the files are checked a batch at a time on every core.
out="$(list | xargs -0 -r -n 16 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 || true)"
if [[ -n "$out" ]]; then
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$out" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  exit 1
fi
