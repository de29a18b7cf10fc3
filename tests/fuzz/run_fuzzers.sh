#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", build-fuzz/) and runs each for a bounded time,
# starting from the committed seeds; new inputs go to build-fuzz/corpus/, not into the
# repository. A crash, a sanitizer report or a failed check stops with a non-zero status and
# leaves the input in build-fuzz/ (crash-*); replay it with: build-fuzz/tests/zandrel_fuzz_run FILE
#
#   tests/fuzz/run_fuzzers.sh [SECONDS_PER_TARGET]   (default 60)
#
# Where clang++ or its libFuzzer runtime is missing, it says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

probe=$(mktemp -d)
trap 'rm -rf -- "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null ||
  ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "fuzzing skipped: clang++ with libFuzzer (-fsanitize=fuzzer) is not available"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in lines run script; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "fuzzing $target for $seconds s"
  (cd build-fuzz && "./tests/zandrel_fuzz_$target" "corpus/$target" "../tests/fuzz/corpus/$target" \
    -dict="../tests/fuzz/$target.dict" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 2>"fuzz-$target.log") || {
    tail -40 "build-fuzz/fuzz-$target.log"
    echo "fuzz target $target failed; the input is in build-fuzz/crash-* or build-fuzz/timeout-*"
    exit 1
  }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz-$target.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/fuzz-$target.log")
  cov=$(grep -o 'cov: [0-9]*' "build-fuzz/fuzz-$target.log" | tail -1)
  echo "fuzz $target: $runs executions in $seconds s ($rate/s), $cov, no failure"
done
