#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the developer
# build under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# concurrent parts again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset dev
cmake --build --preset dev
ctest --preset dev

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
