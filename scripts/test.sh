#!/usr/bin/env bash
# Sets up a fresh machine, builds the library, the tool and the tests in
# build/, and runs the whole test suite. Extra arguments go to ctest
# (for example -L unit for the fast tests only).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
ctest --test-dir build -j"$(nproc)" --output-on-failure "$@"
