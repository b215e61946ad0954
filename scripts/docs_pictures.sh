#!/usr/bin/env bash
# Runs the main job and writes the README's pictures into docs/: its outputs
# made small, the white balance of a photograph and the fingerprint matcher's
# decisions. camera_client_tests and docs_pictures_tests check that the
# committed pictures are still these.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/run_main.sh
cmake --build --preset release --target docs_pictures
build/release/examples/docs_pictures build/release/examples/aloe docs
