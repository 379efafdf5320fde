#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the test that caused it. scripts/test-sanitizers.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-fuzz}
bash "$root/scripts/sanitizer-tree.sh" "$dir"
# Leak checking stays on; OpenCV's and libsndfile's own allocations are not ours to chase,
# and none is reported today.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
(cd "$dir" && ctest --output-on-failure -j "$(nproc)")
