#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program under bench/.
# Extra arguments go to each program (e.g. --benchmark_filter=Engine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
for program in build/release/bench/*_bench; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
