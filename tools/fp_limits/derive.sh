#!/bin/sh
# Derives the fingerprint matcher's decision limits again: records set-a's
# attempts at the three windows, writes them to the records file the tests
# read, prints the limits in the form recognition_decision.cpp holds them and,
# with --measure, the held-out figures of both folds.
# Usage: tools/fp_limits/derive.sh [--measure] [BUILD_DIR]   (default build/release)
set -e
measure=0
if [ "$1" = "--measure" ]; then measure=1; shift; fi
build=${1:-build/release}/examples
root=$(cd "$(dirname "$0")/../.." && pwd)
records=$root/fingerprint/testdata/decision_records.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fp_derive_limits" 4 collect "$work/a.txt" & a=$!
"$build/fp_derive_limits" 5 collect "$work/b.txt" & b=$!
"$build/fp_derive_limits_older" collect "$work/c.txt" & c=$!
wait $a; wait $b; wait $c
# The 128 x 60 records lead: the test records the first of them again.
cat "$work/a.txt" "$work/b.txt" "$work/c.txt" > "$records"
"$build/fp_derive_limits" derive "$records"
if [ $measure = 1 ]; then
  "$build/fp_derive_limits" 4 measure "$records" > "$work/ma.txt" & a=$!
  "$build/fp_derive_limits" 5 measure "$records" > "$work/mb.txt" & b=$!
  "$build/fp_derive_limits_older" measure "$records" > "$work/mc.txt" & c=$!
  wait $a; wait $b; wait $c
  cat "$work/ma.txt" "$work/mb.txt" "$work/mc.txt"
fi
