#!/usr/bin/env bash
# Runs the main job and writes the README's pictures of its outputs into docs/.
# camera_client_tests checks that the committed pictures are still these.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/run_main.sh
cmake --build --preset release --target docs_pictures
build/release/examples/docs_pictures build/release/examples/aloe docs
