#!/usr/bin/env bash
# bench_report.sh: runs the benchmarks (the tool beside gzip, libdeflate-gzip
# and igzip at every level, ../shared/tools/peerbench.sh, the bench/ programs)
# and writes docs/benchmarks.md with the charts docs/compression.png and
# docs/decompression.png. Installs what it needs from Debian's packages and
# builds the project in build/ (Release) first.
# Usage: bench_report.sh [--quick] [--out DIR] [--build DIR] [--reps N] [--threads N]
#   --quick    1 MiB of input, one repetition (a check that the report can be
#              made; writes to build/bench-report-quick/ unless --out is given)
#   --build    use this existing build instead of building build/
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
out=""
build=""
pass=()
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1; pass+=(--quick) ;;
        --out) out=$2; shift ;;
        --build) build=$2; shift ;;
        --reps|--threads) pass+=("$1" "$2"); shift ;;
        *) echo "bench_report.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

bash scripts/setup.sh gnuplot-nox fonts-dejavu-core

if [ -z "$build" ]; then
    build=build
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build
fi
if [ -z "$out" ]; then
    out=docs
    [ $quick = 1 ] && out=build/bench-report-quick
fi
exec python3 scripts/bench_report.py --root . --build "$build" --out "$out" "${pass[@]}"
