#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [JOBS]      (defaults: 60 and 1)
# JOBS fuzzing processes run side by side for each target. Fails if any
# target finds a crash, a leak, a slow input or one that takes too much
# memory; the input is kept in build-fuzz/fuzz/findings/TARGET/ and the
# report in build-fuzz/fuzz/logs/TARGET.log. The corpora grow in
# build-fuzz/fuzz/corpus/TARGET/, so the next run starts where this one
# stopped (docs/security.md, Fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
targets="song_file render_raw midi_import song_language wav_sample"

bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DDVZ_FUZZ=ON -DDVZ_BENCH=OFF
dir=build-fuzz/fuzz
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

total=0
failed=()
for target in $targets; do
  mkdir -p "$dir/corpus/$target" "$dir/findings/$target" "$dir/logs"
  log=$dir/logs/$target.log
  dictionary=()
  [ -f "$dir/seeds/$target.dict" ] && dictionary=(-dict="$dir/seeds/$target.dict")
  # A render of a few thousand frames takes milliseconds: ten seconds means
  # the input found a way to make the engine crawl. 2 GB is far more than
  # any song the project ships needs.
  limits=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/findings/$target/")
  inputs=("$dir/corpus/$target" "$dir/seeds/$target")
  # The corpus first, one input at a time: the parallel mode below passes
  # over an input that already fails, so a finding kept in the corpus from
  # an earlier run would go unreported.
  status=0
  "$dir/fuzz_$target" -runs=0 "${limits[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    "$dir/fuzz_$target" -fork="$jobs" -max_total_time="$seconds" -print_funcs=0 "${limits[@]}" "${dictionary[@]}" \
      "${inputs[@]}" >>"$log" 2>&1 || status=$?
  fi
  executions=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  executions=${executions:-0}
  total=$((total + executions))
  if [ "$status" -eq 0 ]; then
    echo "$target: $executions executions in $seconds s"
  else
    failed+=("$target")
    echo "$target: FINDING after $executions executions (exit $status)"
    grep -m 5 -E '^(SUMMARY|==[0-9]+== ?ERROR|terminate called|  what\(\))|Test unit written to' "$log" | sed 's/^/  /' || true
    echo "  full report: $log"
  fi
done
echo "total: $total executions"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
