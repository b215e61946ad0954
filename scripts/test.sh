#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the developer
# build under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrent
# parts again under ThreadSanitizer, every fuzz target for a fixed number of
# runs with a fixed seed (clang, libFuzzer), then the 32-bit ARM cross build
# with its tests under qemu-arm, and its install into the target's staging
# folder. The developer and ARM tests include an install into a temporary
# prefix, checked file by file; the developer build also builds and runs an
# outside consumer against it, and so does the release build, of which only
# what an install holds is built. A build without the tests is configured too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The compiler cache keys on paths inside the clone, so a clone in another
# folder reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

cmake --preset dev
cmake --build --preset dev
ctest --preset dev

# The installed package without sanitizers, whose link flags differ (the
# linker drops libraries a program does not call itself): the install check
# needs only what an install holds.
cmake --preset release
cmake --build --preset release --target deliverables
ctest --preset release -R '^install_check$'

# A packager builds the deliverables without the tests (and without the fuzz
# targets): that configuration must at least configure.
cmake -S . -B build/no-tests -G Ninja -DOSP_BUILD_TESTS=OFF -DOSP_FUZZ=OFF > /dev/null

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

cmake --preset arm
cmake --build --preset arm
ctest --preset arm

# The target's staging folder (the arm preset's install prefix) holds the
# same files as a host install.
rm -rf build/arm/staging
cmake --install build/arm > /dev/null
diff <(cut -d' ' -f3 build/dev/install/expected.txt | sort -u) \
  <(cd build/arm/staging && find . -type f -o -type l | sed 's|^\./||' | sort)
