#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite there. QELT_JOBS (default: all
# processors) bounds the parallel jobs; extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_SANITIZE=address,undefined -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -j"${QELT_JOBS:-$(nproc)}" -C build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/ctest_summary.sh build-asan -j"${QELT_JOBS:-$(nproc)}" --output-on-failure "$@"
