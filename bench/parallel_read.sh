#!/usr/bin/env bash
# parallel_read.sh: the parallel reader's speed as ratios of wall time, on the
# shared corpus concatenated four times and compressed with gzip -6, read
# from tmpfs, output to /dev/null:
#   qelt -d -p $(nproc) against qelt -d -p 1, libdeflate-gzip -d and igzip -d,
#   the same two through a pipe (cat file | qelt -d -p N),
#   and qelt -d -p 1 against a baseline qelt -d -p 1 (today's, when given).
# Each command runs RUNS times (default 5); the best time counts, and the
# spread (worst / best) is printed beside it, since the machine may be busy.
#   bench/parallel_read.sh [BASELINE_QELT]      (after a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
qelt=$root/build/qelt
baseline=${1:-}
runs=${RUNS:-5}
corpus=${QELT_CORPUS_DIR:-$root/../shared/corpus}
[ -x "$qelt" ] || { echo "build first: $qelt is missing" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }

work=$(mktemp -d /dev/shm/qelt-parallel-read-XXXXXX)
trap 'rm -rf "$work"' EXIT
for i in 1 2 3 4; do cat "$corpus"/*; done >"$work/corpus4"
gzip -6 -c "$work/corpus4" >"$work/corpus4.gz"
rm "$work/corpus4"
file=$work/corpus4.gz
threads=$(nproc)
echo "input: corpus x4, gzip -6, $(stat -c %s "$file") bytes; nproc $threads; best of $runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Best and worst wall time of a command, output to /dev/null, and the CPU
# time (user + system) of its best run: on a busy machine the wall time of
# the threaded run depends on the cores left free, its CPU time much less.
declare -A best worst cpu
piped=""
measure() {
    local name=$1
    shift
    local b="" w="" c=""
    for ((r = 0; r < runs; ++r)); do
        local line t u s
        if [ -n "$piped" ]; then
            line=$( { TIMEFORMAT='%3R %3U %3S'; time cat "$file" | "$@" >/dev/null; } 2>&1 | tail -1)
        else
            line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" <"$file" >/dev/null; } 2>&1 | tail -1)
        fi
        read -r t u s <<<"$line"
        t=$(awk -v t="$t" 'BEGIN { printf "%d", t * 1e6 }')
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then
            b=$t
            c=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
        fi
        if [ -z "$w" ] || [ "$t" -gt "$w" ]; then w=$t; fi
    done
    best[$name]=$b
    worst[$name]=$w
    cpu[$name]=$c
    awk -v n="$name" -v b="$b" -v w="$w" -v c="$c" \
        'BEGIN { printf "%-22s best %7.3f s  spread %.2f  cpu %6.2f s\n", n, b / 1e6, w / b, c }'
}

measure "qelt -d -p $threads" "$qelt" -d -c -p "$threads" "$file"
measure "qelt -d -p 1" "$qelt" -d -c -p 1 "$file"
have() { command -v "$1" >/dev/null 2>&1; }
if have libdeflate-gzip; then measure "libdeflate-gzip -d" libdeflate-gzip -d -c; fi
if have igzip; then measure "igzip -d" igzip -d -c; fi
if [ -n "$baseline" ]; then measure "baseline qelt -d -p 1" "$baseline" -d -c -p 1 "$file"; fi
piped=1
measure "cat | qelt -d -p $threads" "$qelt" -d -c -p "$threads"
measure "cat | qelt -d -p 1" "$qelt" -d -c -p 1
piped=

ratio() {  # how many times faster $1 is than $2
    if [ -n "${best[$1]:-}" ] && [ -n "${best[$2]:-}" ]; then
        awk -v a="${best[$1]}" -v b="${best[$2]}" -v n="$1 vs $2" \
            'BEGIN { printf "%-44s %6.2fx\n", n, b / a }'
    else
        echo "$1 vs $2: not measured (${2} missing)"
    fi
}
echo "ratios (wall time, best of $runs):"
ratio "qelt -d -p $threads" "qelt -d -p 1"
awk -v n="$threads" 'BEGIN { c = n < 16 ? n : 16; printf "  (the issue asks at least %.1fx, aims at %.1fx)\n", 0.3 * c, 0.5 * n }'
ratio "qelt -d -p $threads" "libdeflate-gzip -d"
ratio "qelt -d -p $threads" "igzip -d"
ratio "qelt -d -p 1" "baseline qelt -d -p 1"
ratio "cat | qelt -d -p $threads" "cat | qelt -d -p 1"
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
