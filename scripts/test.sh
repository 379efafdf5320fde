#!/usr/bin/env bash
# The whole test suite: installs the packages, builds, runs every test, then runs
# the suites that start threads again under ThreadSanitizer, the whole suite under
# ASan and UBSan, each fuzz target for a minute, then the device build (armhf cross
# build, the suite under qemu: scripts/test-armhf.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

bash "$root/scripts/build.sh" "$root/build-tsan" -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
(cd "$root/build-tsan" && \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --output-on-failure -j "$(nproc)" -L thread)

bash "$root/scripts/test-sanitizers.sh" "$root/build-fuzz"
bash "$root/scripts/fuzz.sh" 60 "$root/build-fuzz"
bash "$root/scripts/test-armhf.sh" "$root/build-armhf"
