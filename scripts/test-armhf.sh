#!/usr/bin/env bash
# The device build: cross-builds the tree for the camera (32-bit ARM hard-float,
# Cortex-A7 class) with warnings fatal, and runs the test suite under qemu user
# emulation, the programs that tests start included.
#
#   scripts/test-armhf.sh [BUILD_DIR] [-- CTEST_ARGS...]     (default: build-armhf)
#
# Steps, each timed: host tools (scripts/packages.txt, when the cross compiler or
# qemu is missing), the armhf sysroot (scripts/armhf/make-sysroot.sh; a cache kept
# under /var/cache, remade only when Debian's packages change), configure and build
# (benchmarks off), ctest inside scripts/armhf/in-binfmt-ns.sh.
# Needs root (apt-get; the test namespace maps root to the caller) and Linux >= 6.7
# (binfmt_misc inside a user namespace).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-armhf
if [ $# -gt 0 ] && [ "$1" != -- ]; then build=$(realpath -m "$1"); shift; fi
[ "${1:-}" = -- ] && shift
jobs=$(nproc)
export ARMHF_SYSROOT=${ARMHF_SYSROOT:-/var/cache/camera-intelligence/armhf/sysroot}
stamp() { date +%s; }

t0=$(stamp)
if ! command -v arm-linux-gnueabihf-g++ >/dev/null || ! command -v qemu-arm-static >/dev/null; then
  bash "$root/scripts/deps.sh"
fi

t1=$(stamp)
"$root/scripts/armhf/make-sysroot.sh" "$ARMHF_SYSROOT"

t2=$(stamp)
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
  -DARMHF_SYSROOT="$ARMHF_SYSROOT" -DWERROR=ON -DBUILD_BENCHMARKS=OFF >"$build/configure.log"
if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
  grep -E -B2 -A8 'error|warning:' "$build/build.log" | head -150
  echo "armhf: build failed, see $build/build.log" >&2
  exit 1
fi

# The samples end to end run 90-220 times slower under emulation than natively
# (the demo networks on the whole sample video and WAV): tens of minutes. Their
# code paths run in the other tests on this target, and they run natively (see
# README, "Building for the camera"). The live-source tests feed a camera stream and a
# capture device at real-time pace, and what the engines answer then depends on how
# fast they keep up: under emulation they cannot, so those tests run natively only.
t3=$(stamp)
status=0
(cd "$build" && "$root/scripts/armhf/in-binfmt-ns.sh" ctest --output-on-failure -j "$jobs" \
  -E '^(Samples|LiveStream|SoundCapture)\.' "$@") || status=$?
t4=$(stamp)
echo "armhf: host tools $((t1 - t0)) s, sysroot $((t2 - t1)) s, build $((t3 - t2)) s, tests $((t4 - t3)) s"
exit "$status"
