#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for a bounded time;
# any crash, sanitizer report, leak or hang fails. New inputs go to a working
# corpus in build-fuzz/run/<target>/ (the seeds in fuzz/corpus stay as they
# are); a failing input is left in build-fuzz/run/<target>/artifacts/.
#   scripts/fuzz.sh [seconds per target] [parallel workers per target]
# Defaults: 60 seconds, 4 workers; QELT_FUZZ_TARGETS picks targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
workers=${2:-4}
targets=${QELT_FUZZ_TARGETS:-inflate roundtrip gzread}
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_BUILD_FUZZ=ON -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF >/dev/null
for target in $targets; do ninja -j"${QELT_JOBS:-8}" -C build-fuzz "${target}_fuzz"; done

declare -A max_len=([inflate]=16384 [roundtrip]=8192 [gzread]=16384)
status=0
for target in $targets; do
  work=$root/build-fuzz/run/$target
  rm -rf "$work/logs"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
  seeds=()
  for kind in regressions corpus; do
    [ -d "fuzz/$kind/$target" ] && seeds+=("$root/fuzz/$kind/$target")
  done
  echo "== $target: $seconds s, $workers workers"
  # Each job writes fuzz-<n>.log into the working directory.
  (cd "$work/logs" && "$root/build-fuzz/${target}_fuzz" -jobs="$workers" -workers="$workers" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work/corpus" "${seeds[@]}" >/dev/null 2>&1) || status=1
  # Executions per job: its final count, or the last progress line of a job
  # that stopped early.
  runs=0
  for log in "$work"/logs/fuzz-*.log; do
    n=$(awk '/stat::number_of_executed_units/ {f = $2} /^#[0-9]+/ {sub("#", "", $1); p = $1} END {print (f ? f : p) + 0}' "$log")
    runs=$((runs + n))
  done
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "$target: $runs executions, $found failing inputs"
  if [ "$found" -ne 0 ] || grep -q -E '^==[0-9]+==ERROR|runtime error|deadly signal|Timeout|broken promise' \
      "$work"/logs/fuzz-*.log; then
    status=1
    grep -h -A 30 -E '^==[0-9]+==ERROR|runtime error|deadly signal|Timeout|broken promise' \
      "$work"/logs/fuzz-*.log | head -60
    find "$work/artifacts" -type f | head
  fi
done
exit $status
