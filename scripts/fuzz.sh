#!/usr/bin/env bash
# Runs the fuzz targets at length (CI runs each one briefly, with a fixed seed):
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS] [RUNS]
#
# Each target runs until SECONDS (default 600) have passed or RUNS inputs
# (default: no limit) have been tried. The corpus it grows is kept in
# build/fuzz/corpus/TARGET (the repository's seeds are read, never written);
# a crashing input lands in build/fuzz/fuzz-artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

want=${1:-all}
seconds=${2:-600}
runs=${3:--1}

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
found=0
while read -r name program seeds; do
  [ -n "$name" ] || continue
  if [ "$want" != all ] && [ "$want" != "$name" ]; then continue; fi
  found=1
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus" build/fuzz/fuzz-artifacts
  echo "== $name: $seconds s, runs $runs"
  "$program" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/fuzz-artifacts/$name-" "$corpus" "$seeds"
done < build/fuzz/fuzz_targets.txt
if [ $found -eq 0 ]; then
  echo "no fuzz target named $want; the targets are:" >&2
  cut -d' ' -f1 build/fuzz/fuzz_targets.txt >&2
  exit 2
fi
