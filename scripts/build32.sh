#!/usr/bin/env bash
# Builds the library and its C check program for 32-bit x86 (gcc -m32) and
# runs what builds there: the check, which expects the 56-byte stream record
# of 32-bit platforms, the examples, the fuzz regression replays and the
# install check.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -C build32
file build32/libqelt104.so.1.0.4 | grep -q 'ELF 32-bit' || { echo "not a 32-bit library" >&2; exit 1; }
ctest --test-dir build32 --output-on-failure
