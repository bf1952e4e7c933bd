#!/usr/bin/env bash
# parallel_compress.sh: the parallel compression of the qelt command beside
# the peers, on the shared corpus joined into one file on /dev/shm, output to
# /dev/null. Prints, for levels 1, 6 and 9: the wall time of -p $(nproc)
# against -p 1 and against libdeflate-gzip; the output size against
# single-threaded qelt (one block over the whole input) and gzip; the
# speed-up of -p 2, 4, 8 and $(nproc) at level 6; and the peak memory of
# -p 1, 4 and 15 on the corpus and on four copies of it. Beside each level's
# speed-up, the machine's ceiling: the throughput of $(nproc) processes of
# -p 1 run at once against that of one alone, which is as much as the cores
# deliver together when nothing is shared but the machine.
# Builds nothing: run it from the project root after a build.
# Usage: bench/parallel_compress.sh [RUNS (default 5)] [BUILD_DIR (default build)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${2:-build}
qelt=$build/qelt
[[ -x $qelt ]] || { echo "no $qelt: build first" >&2; exit 1; }
for tool in libdeflate-gzip gzip /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
cores=$(nproc)
work=$(mktemp -d /dev/shm/qelt-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cat ../shared/corpus/* >"$work/corpus"
for i in 1 2 3 4; do cat "$work/corpus"; done >"$work/corpus4"
bytes=$(stat -c %s "$work/corpus")

# Seconds of one run of the command, output to /dev/null.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" <"$work/corpus" >/dev/null
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }'
}

# Best and spread (worst / best - 1) of $runs runs: "best spread".
best_of() {
    local all=() t
    for ((r = 0; r < runs; ++r)); do all+=("$(seconds "$@")"); done
    printf '%s\n' "${all[@]}" | sort -g | awk 'NR == 1 { b = $1 } { w = $1 }
        END { printf "%.4f %.1f\n", b, (w / b - 1) * 100 }'
}

# Seconds of $cores runs of the command at once, each on the input, output to
# /dev/null, from the first start to the last end.
seconds_together() {
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < cores; ++i)); do "$@" <"$work/corpus" >/dev/null & done
    wait
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }'
}

# Best of $runs runs of $cores at once.
best_together() {
    local r
    for ((r = 0; r < runs; ++r)); do seconds_together "$@"; done | sort -g | head -1
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
ratio() { calc %.2f "$1 / $2"; }
percent() { calc %+.3f "($1 / $2 - 1) * 100"; }

echo "input: the shared corpus joined, $bytes bytes; nproc $cores; best of $runs runs (spread: worst/best - 1); load average $(cut -d' ' -f1-3 /proc/loadavg)"
cap=$((cores < 16 ? cores : 16))
echo "targets: -p $cores at least $(calc %.1f "0.7 * $cap") x -p 1 and 5 x libdeflate-gzip; sizes within 0.5%"
for level in 1 6 9; do
    read -r many many_spread < <(best_of "$qelt" -c -$level -p "$cores")
    read -r one one_spread < <(best_of "$qelt" -c -$level -p 1)
    read -r peer peer_spread < <(best_of libdeflate-gzip -c -$level)
    together=$(best_together "$qelt" -c -$level -p 1)
    parallel_size=$("$qelt" -c -$level <"$work/corpus" | wc -c)
    single_size=$("$qelt" -c -$level -b 1048576 <"$work/corpus" | wc -c)
    gzip_size=$(gzip -c -$level <"$work/corpus" | wc -c)
    echo "level $level:"
    echo "  time: -p $cores ${many}s (spread ${many_spread}%), -p 1 ${one}s (${one_spread}%), libdeflate-gzip ${peer}s (${peer_spread}%)"
    echo "  speed-up: $(ratio "$one" "$many") x -p 1, $(ratio "$peer" "$many") x libdeflate-gzip"
    ceiling=$(calc %.2f "$cores * $one / $together")
    echo "  machine ceiling: $ceiling x ($cores processes of -p 1 at once ${together}s, against one alone); -p $cores reaches $(calc %.0f "100 * $one / $many / $ceiling")% of it"
    echo "  size: $parallel_size bytes; single-threaded qelt $single_size ($(percent "$parallel_size" "$single_size")%), gzip $gzip_size ($(percent "$parallel_size" "$gzip_size")%)"
done

# How the speed grows with the threads, at the default level.
line="scaling at level 6 against -p 1:"
read -r base _ < <(best_of "$qelt" -c -6 -p 1)
for p in 2 4 8 $cores; do
    read -r t _ < <(best_of "$qelt" -c -6 -p $p)
    line+=" -p $p $(ratio "$base" "$t") x,"
done
echo "${line%,}"

echo "peak memory at level 6 (KiB, /usr/bin/time -f %M):"
for p in 1 4 15; do
    small=$(/usr/bin/time -f %M "$qelt" -c -6 -p $p <"$work/corpus" 2>&1 >/dev/null | tail -1)
    large=$(/usr/bin/time -f %M "$qelt" -c -6 -p $p <"$work/corpus4" 2>&1 >/dev/null | tail -1)
    echo "  -p $p: $small on the corpus, $large on four copies of it"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
