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
targets=${QELT_FUZZ_TARGETS:-inflate roundtrip gzread parallel_read}
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_BUILD_FUZZ=ON -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF >/dev/null
for target in $targets; do ninja -j"${QELT_JOBS:-8}" -C build-fuzz "${target}_fuzz"; done

# Allocation stacks are left out of reports (a third of the allocator's
# cost here); the replay programs give them in full for any failing input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}
declare -A max_len=([inflate]=16384 [roundtrip]=8192 [gzread]=16384 [parallel_read]=16384)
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
  # Fork mode runs the workers as short jobs and goes on after a failing
  # input (kept in artifacts/), so that one open finding does not stop the
  # search for others; the run fails all the same.
  (cd "$work/logs" && "$root/build-fuzz/${target}_fuzz" -fork="$workers" -ignore_crashes=1 \
      -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -max_len="${max_len[$target]}" -artifact_prefix="$work/artifacts/" \
      "$work/corpus" "${seeds[@]}" >"$work/logs/fuzz.log" 2>&1) || status=1
  # The last progress line carries the total of the executions of all jobs.
  runs=$(grep -o '^#[0-9]*' "$work/logs/fuzz.log" | tail -1 | tr -d '#')
  runs=${runs:-0}
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "$target: $runs executions, $found failing inputs"
  if [ "$found" -ne 0 ]; then
    status=1
    find "$work/artifacts" -type f | head
    grep -h -A 12 -E '^==[0-9]+==ERROR|runtime error|broken promise' \
      "$work"/logs/*.log "$work"/logs/*/*.log 2>/dev/null | head -60 || true
  fi
done
exit $status
