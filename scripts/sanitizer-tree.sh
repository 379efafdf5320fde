#!/usr/bin/env bash
# Configures and builds the clang tree that the sanitizer stage tests and the fuzz stage
# fuzzes: ASan and UBSan (float-cast-overflow included), the libFuzzer targets, no
# benchmarks. scripts/sanitizer-tree.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$1" -DFUZZ=ON -DBUILD_BENCHMARKS=OFF \
    -DSANITIZE=address,undefined,float-cast-overflow -DCMAKE_BUILD_TYPE=RelWithDebInfo
