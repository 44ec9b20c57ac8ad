#!/usr/bin/env bash
# Usage: tests/fuzz/run.sh SECONDS [TARGET...]
#
# Builds the libFuzzer targets with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs every target (or the
# ones named) for SECONDS seconds, at most six at once. Each starts from its
# seed corpus tests/fuzz/corpus/<name> and grows a working corpus in
# build/fuzz/corpus/<name>; logs go to build/fuzz/logs/<name>.log and new
# findings stay as crash-*, timeout-*, leak-* or oom-* files in
# build/fuzz/findings/<name>/. A finding, once fixed, goes into the seed
# corpus, where ./test.sh replays it. Exits non-zero when anything was found.
set -euo pipefail

seconds=${1:?usage: tests/fuzz/run.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/fuzz

# Input sizes: a few kilobytes reach every branch of the text operations;
# pages, gzip bodies and pictures get more room.
declare -A maxLen=(
  [text]=4096 [cookies_url]=4096 [header_lines]=4096 [read_items]=4096 [codepage]=8192
  [gzip]=16384 [pattern]=16384 [picture]=32768 [output_append]=4096 [result_page]=65536
)
# Seconds an input may take before libFuzzer keeps it as a timeout: result
# pages get little, so that matching whose time grows faster than the page
# shows up (the target's own budget for matching is one second).
declare -A timeout=([result_page]=3)
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(text cookies_url header_lines read_items gzip codepage pattern picture output_append
    result_page)
fi

# Coverage and sanitizers for the libraries as well as the targets; the
# targets add the libFuzzer main themselves.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE= -DKELDWICK_FUZZ=ON -DKELDWICK_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs"
run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  "$build/tests/fuzz/fuzz_$name" "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" \
    -max_total_time="$seconds" -max_len="${maxLen[$name]}" -timeout="${timeout[$name]:-30}" \
    -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    >"$build/logs/$name.log" 2>&1 || true
}

running=0
for name in "${targets[@]}"; do
  if ((running == 6)); then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $name for $seconds s"
  run_one "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" |
    grep -o '[0-9]*$' || echo "?")
  units=$(find "$build/corpus/$name" -type f | wc -l)
  found=$(find "$build/findings/$name" -type f | wc -l)
  echo "$name: $runs executions, working corpus $units files, $found findings"
  if ((found > 0)); then
    find "$build/findings/$name" -type f -printf '  %p\n'
    status=1
  fi
done
exit $status
