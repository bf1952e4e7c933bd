#!/usr/bin/env bash
# Builds the library and the thread tests with ThreadSanitizer in build-tsan/
# and runs them: many threads making their first calls into the library at
# once, and the parallel writer and reader, alone and inside the qelt command.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_SANITIZE=thread -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -j"${QELT_JOBS:-8}" -C build-tsan threads_test parallel_writer_test parallel_writer_tool_test \
  parallel_reader_test qelt
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build-tsan -R '^(Threads|parallel_writer|parallel_writer_tool|parallel_writer_options|ParallelReader)\.' --output-on-failure "$@"
