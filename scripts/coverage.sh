#!/usr/bin/env bash
# Builds everything with gcc --coverage in build-coverage/, runs the test
# suite there and reports line and branch coverage of the library's own code
# (frame/, compressor/, decompressor/, convenience/). Extra arguments go to
# ctest (for example -L unit). The HTML report lands in
# build-coverage/coverage/index.html. QELT_JOBS (default 8) bounds the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh gcovr
CC=gcc CXX=g++ cmake -S . -B build-coverage -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="--coverage -O1" -DCMAKE_CXX_FLAGS="--coverage -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
  -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -j"${QELT_JOBS:-8}" -C build-coverage
find build-coverage -name '*.gcda' -delete
bash scripts/ctest_summary.sh build-coverage -j"${QELT_JOBS:-8}" --output-on-failure "$@" || status=$?
mkdir -p build-coverage/coverage
# CMake's compiler probes leave coverage notes of their own.
find build-coverage/CMakeFiles -name '*CompilerId*.gcno' -delete
# The export-by-ordinal resolver is a loader service beside the library, not
# part of it. Branches the compiler adds for exceptions cannot be taken in
# code built without them.
gcovr --root . --object-directory build-coverage \
  --filter 'frame/' --filter 'compressor/' --filter 'decompressor/' --filter 'convenience/' \
  --exclude 'frame/ordinal_loader\.' \
  --exclude-unreachable-branches --exclude-throw-branches \
  --gcov-ignore-parse-errors \
  --print-summary --txt build-coverage/coverage/summary.txt \
  --html-details build-coverage/coverage/index.html
cat build-coverage/coverage/summary.txt
exit "${status:-0}"
