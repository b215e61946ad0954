#!/usr/bin/env bash
# Sets up the machine, makes the release build of the camera-client example
# and runs it on the aloe pair of Debian's opencv-doc samples: the disparity
# map is written as a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset release
cmake --build --preset release --target camera_client

output="$(pwd)/build/release/examples/aloe_disparity_map.png"
build/release/examples/camera_client \
  /usr/share/doc/opencv-doc/examples/data/aloeL.jpg \
  /usr/share/doc/opencv-doc/examples/data/aloeR.jpg \
  "$output"
echo "The disparity map is in $output (nearer is darker)."
