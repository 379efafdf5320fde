#!/usr/bin/env bash
# Configures and builds the clang tree that the sanitizer stage tests and the fuzz stage
# fuzzes: ASan and UBSan (float-cast-overflow included), the libFuzzer targets, no
# benchmarks. scripts/sanitizer-tree.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The C programs link through clang's C driver, which would leave out the C++ half of
# UBSan's runtime (and the C++ library it needs) that the C++ libraries they load use.
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$1" -DFUZZ=ON -DBUILD_BENCHMARKS=OFF \
    -DSANITIZE=address,undefined,float-cast-overflow -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize-link-c++-runtime -DCMAKE_C_STANDARD_LIBRARIES=-lstdc++
