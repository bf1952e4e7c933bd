#!/usr/bin/env bash
# Sets up a fresh machine, builds the library, the tool and the tests in
# build/, and runs the whole test suite, ending with one line of what
# passed, failed and was skipped, and why. Extra arguments go to ctest (for
# example -L unit for the fast tests only). QELT_JOBS (default: all
# processors) bounds the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -j"${QELT_JOBS:-$(nproc)}" -C build
bash scripts/ctest_summary.sh build -j"${QELT_JOBS:-$(nproc)}" --output-on-failure "$@"
