#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the developer
# build under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrent
# parts again under ThreadSanitizer, every fuzz target for a fixed number of
# runs with a fixed seed (clang, libFuzzer), then the 32-bit ARM cross build
# with its tests under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset dev
cmake --build --preset dev
ctest --preset dev

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

cmake --preset arm
cmake --build --preset arm
ctest --preset arm
