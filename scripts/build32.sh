#!/usr/bin/env bash
# Builds the library and its C check program for 32-bit x86 (gcc -m32) and
# runs what builds there: the check, which expects the 56-byte stream record
# of 32-bit platforms, the examples, the fuzz regression replays and the
# install check. QELT_JOBS (default: all processors) bounds the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
corpus=(../shared/corpus/*)
[ -f "${corpus[0]}" ] || { echo "build32.sh: the shared corpus is missing: $PWD/../shared/corpus" >&2; exit 1; }
cmake -S . -B build32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DQELT_BUILD_BENCH=OFF >/dev/null
ninja -j"${QELT_JOBS:-$(nproc)}" -C build32
file build32/libqelt104.so.1.0.4 | grep -q 'ELF 32-bit' || { echo "not a 32-bit library" >&2; exit 1; }
bash scripts/ctest_summary.sh build32 -j"${QELT_JOBS:-$(nproc)}" --output-on-failure
# The 32-bit tool against gzip over the shared corpus, both ways.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "${corpus[@]}"; do
    gzip -6c "$file" | build32/qelt -dc >"$work/out" && cmp -s "$file" "$work/out" ||
        { echo "32-bit qelt does not decode gzip's $file" >&2; exit 1; }
    build32/qelt -9c "$file" | gzip -dc >"$work/out" && cmp -s "$file" "$work/out" ||
        { echo "gzip does not decode 32-bit qelt's $file" >&2; exit 1; }
done
echo "32-bit qelt: corpus round trips through gzip both ways"
