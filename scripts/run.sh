#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and the qelt command, and runs
# it on a sample of the shared corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build qelt
sample=${1:-../shared/corpus/man.txt}
./build/qelt "$sample"
