#!/usr/bin/env bash
# run_fuzz_target.sh PROGRAM SEEDS ARTIFACTS [libFuzzer flags...]
# Runs one libFuzzer program on its seed corpus. New inputs go to a scratch
# folder (the repository's seeds are never written); a crashing input is kept
# in ARTIFACTS under the program's name.
set -euo pipefail
program=$1 seeds=$2 artifacts=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
name=$(basename "$program")
"$program" -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$@" "$scratch" "$seeds"
