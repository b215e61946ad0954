#!/usr/bin/env bash
# Sets up the machine, makes the release build of the camera-client example
# and runs it on the aloe pair of Debian's opencv-doc samples: the disparity
# map is written as a PNG and a map blob, and the left image is rendered
# refocused on the front aloe; then the same image is refocused again from the
# saved map blob, as a client that keeps maps would.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset release
cmake --build --preset release --target camera_client

data=/usr/share/doc/opencv-doc/examples/data
out="$(pwd)/build/release/examples/aloe"
mkdir -p "$out" "$out/from_blob"
client=build/release/examples/camera_client
"$client" --out "$out" --focus 1030 847 --level 50 "$data/aloeL.jpg" "$data/aloeR.jpg"
"$client" --out "$out/from_blob" --focus 300 300 --level 80 --blob "$out/disparity_map.blob" "$data/aloeL.jpg"
echo "Outputs in $out: disparity_map.png (nearer is darker), refocused.png (focus on the front aloe),"
echo "and from_blob/refocused.png (refocused from the saved map on the background)."
