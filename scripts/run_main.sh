#!/usr/bin/env bash
# Sets up the machine, makes the release build and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset release
cmake --build --preset release
ctest --preset release
