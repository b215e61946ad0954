#!/usr/bin/env bash
# Random crash scenarios of pellorapp through its commands for as long as
# asked: fingers enrolled and saved, updates and deletions among them, the
# power cut at random file operations, each cut followed by a restart and the
# checks of the fixed campaign CI runs. Seeds go up by one from the first, so
# a failing scenario is replayed with its seed.
# Usage: scripts/pellorapp_crash.sh SECONDS [FIRST_SEED] [preset]   (default 1, dev)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: $0 SECONDS [FIRST_SEED] [preset]}"
seed="${2:-1}"
preset="${3:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j3 --target pellorapp_crash_tests pellorapp
binary="build/$preset/fingerprint/ta_second/pellorapp_crash_tests"
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  echo "seed $seed"
  if ! PELLORAPP_CRASH_SEED="$seed" PELLORAPP_CRASH_RUNS=4 "$binary" --gtest_filter='CommandCrash.RandomScenarios' \
      2> >(grep -v '^\[' >&2) | grep -vE '^\[(host|fingerprint)'; then
    echo "seed $seed failed" >&2
    exit 1
  fi
  seed=$((seed + 1))
done
