#!/usr/bin/env bash
# Builds the library and the thread test with ThreadSanitizer in build-tsan/
# and runs it: many threads making their first calls into the library at once.
# The parallel reader's tests run there too.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_SANITIZE=thread -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -j"${QELT_JOBS:-8}" -C build-tsan threads_test
ninja -j"${QELT_JOBS:-8}" -C build-tsan parallel_reader_test
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build-tsan -R '^Threads\.' --output-on-failure "$@"
ctest --test-dir build-tsan -R '^ParallelReader\.' --output-on-failure "$@"
