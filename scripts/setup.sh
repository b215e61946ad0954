#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# examples need, for the host and for the 32-bit ARM cross build. Quick when
# everything is there already.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  g++ cmake ninja-build ccache binutils pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev
  libopencv-features2d-dev libopencv-video-dev libopencv-imgcodecs-dev
  libeigen3-dev
  libyuv-dev
  # The secure-world stand-in's crypto, and zlib as the CRC tests' reference.
  libssl-dev zlib1g-dev
  libopencv-contrib-dev
  opencv-doc
  # The reader of the white-balance log record and its test.
  python3
  # The Java VM that loads the JNI bridge in its tests, and javac for their
  # Java classes.
  openjdk-17-jdk-headless
  # The fuzz build: clang with its sanitizer and libFuzzer runtimes.
  clang libclang-rt-14-dev
  # The ARM target: cross compilers, qemu to run the tests, and the armhf
  # libraries beside the host's. Only these OpenCV modules' -dev packages can
  # stand beside the host's; the others come as run-time libraries.
  crossbuild-essential-armhf qemu-user libc6:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libopencv-core-dev:armhf libopencv-imgproc-dev:armhf libopencv-video-dev:armhf
  libopencv-calib3d406:armhf libopencv-features2d406:armhf
  libssl-dev:armhf zlib1g-dev:armhf
  # The target's Java VM (runs under qemu-arm); the JNI headers are the host's.
  openjdk-17-jre-headless:armhf
)

update_needed=0
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
  update_needed=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ] && [ $update_needed -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
$sudo apt-get "${apt_options[@]}" update
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
