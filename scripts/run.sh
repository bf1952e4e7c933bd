#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and the qelt command, and runs
# a round trip of a file of the shared corpus through it, printing sizes,
# ratio and speed of both directions.
#   bash scripts/run.sh [FILE [LEVEL]]     (default: ../shared/corpus/man.txt, 6)
# FILE is read from the caller's directory; the default from beside the clone.
set -euo pipefail
if [ $# -ge 1 ]; then
  sample=$(realpath -e -- "$1" 2>/dev/null) || { echo "run.sh: $1: no such file" >&2; exit 1; }
fi
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  sample=$(realpath -e ../shared/corpus/man.txt 2>/dev/null) ||
    { echo "run.sh: the shared corpus is missing: $PWD/../shared/corpus/man.txt" >&2; exit 1; }
fi
[ -f "$sample" ] || { echo "run.sh: $sample is not a regular file" >&2; exit 1; }
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -j"${QELT_JOBS:-$(nproc)}" -C build qelt
tool=$PWD/build/qelt
level=${2:-6}
# Memory-backed storage when there is some, so that the disk does not set
# the pace.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/qelt-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=$(basename "$sample")
cp "$sample" "$work/$name"
cd "$work"
"$tool" -V
"$tool" -v "-$level" "$name"
"$tool" -v -d "$name.gz"
if cmp -s "$sample" "$name"; then
  echo "round trip of $name: identical ($(stat -c %s "$name") bytes)"
else
  echo "round trip of $name: DIFFERS" >&2
  exit 1
fi
