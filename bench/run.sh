#!/usr/bin/env bash
# Performance side by side, in one run on this machine: the per-page pipeline
# against a plain Python 3 version and against a one-pass scan of the same
# bytes, a walk of the loopback fake engine by keldwick-cli against a urllib
# client, duplicate removal at two list sizes, and the peak memory of two
# walks, and a walk over a slow, encrypted network (bench/wan). Prints a
# table and ends with the line of the figures (the per-page pipeline on
# classic pages and on a page of the current Baidu shape apart).
# Before the table: the results window's append time and longest event-loop
# block.
#
#   bench/run.sh
#
# Builds the release benchmarks first (the "release" preset, build/release).
# The walks: one fake engine serves PAGES Baidu pages of about 200 KB with the
# same 100 links on each and the next-page marker on every page but the last;
# the Sogou and Yahoo hosts point at the same engine, which answers them with
# one page without marker, so every walk is the Baidu pages plus two.
set -euo pipefail
cd "$(dirname "$0")/.."

pages_small=200
pages_large=2000
jobs=4
build=build/release

echo "== building (release preset)" >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target keldwick-cli fake_engine pipeline_bench >/dev/null

work=$(mktemp -d)
engines=()
cleanup() {
  for pid in "${engines[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a fake engine of $1 pages; sets engine_pid and engine_port.
start_engine() {
  "$build/bench/collect/fake_engine" "$1" --engines baidu --same-links >"$work/port$1" &
  engine_pid=$!
  engines+=("$engine_pid")
  for _ in $(seq 200); do
    [[ -s $work/port$1 ]] && break
    sleep 0.05
  done
  engine_port=$(head -n1 "$work/port$1")
  if [[ -z $engine_port ]]; then
    echo "run.sh: the fake engine did not start" >&2
    exit 2
  fi
}

# Walks the engine at $1 with keldwick-cli, output to $2, measured into $3.
walk_cli() {
  KELDWICK_BAIDU_SEARCH_HOST=127.0.0.1:$1 KELDWICK_SOGOU_SEARCH_HOST=127.0.0.1:$1 \
    KELDWICK_YAHOO_SEARCH_HOST=127.0.0.1:$1 \
    python3 bench/perf/measure.py walk "$engine_pid" "$3" -- \
    "$build/src/cli/keldwick-cli" -o "$2" "$work/addresses"
}

echo "www.example.com" >"$work/addresses"
echo "$pages_small" >"$work/pages200"
echo "$pages_large" >"$work/pages2000"

# Three rounds, C++ and Python in turns, so that a stretch of other work on
# the machine does not fall on one side only; the best time of each counts.
mkdir "$work/inputs"
"$build/bench/perf/pipeline_bench" --write-inputs="$work/inputs"
for round in 1 2 3; do
  echo "== pipeline, scan and duplicate removal (C++), round $round" >&2
  "$build/bench/perf/pipeline_bench" --inputs="$work/inputs" --benchmark_repetitions=3 \
    --benchmark_format=json >"$work/pipeline-$round.json"
  echo "== pipeline (Python), round $round" >&2
  python3 bench/reference/pipeline.py "$work/inputs" 3 >"$work/pipeline_py-$round.json"
done

echo "== walk of $pages_small pages (keldwick-cli)" >&2
start_engine "$pages_small"
walk_cli "$engine_port" "$work/so200.txt" "$work/walk200.json"

# Each client walks twice, in turns, and the faster walk of each counts:
# other work on the machine slows a walk down, never speeds it up.
echo "== walks of $pages_large pages (keldwick-cli and walk.py, twice in turns)" >&2
start_engine "$pages_large"
for round in 1 2; do
  walk_cli "$engine_port" "$work/so2000-$round.txt" "$work/walk2000-$round.json"
  python3 bench/perf/measure.py walk "$engine_pid" "$work/walk_py-$round.json" -- \
    python3 bench/reference/walk.py "127.0.0.1:$engine_port" "$work/addresses" \
    "$work/so_py-$round.txt"
done

# The walk over a slow, encrypted network: three engines of 20 pages over
# HTTPS behind a 25 ms relay, keldwick-cli (engines in parallel, one after
# another, and without connection reuse) against an http.client walker.
echo "== network walks (bench/wan)" >&2
python3 bench/wan/wan_bench.py run "$build/src/cli/keldwick-cli" "$work"

# The results window (Qt, so outside the release preset, which builds no
# window): an extra figure, printed before the table, which stays last.
echo "== results window, 200,000 rows (offscreen)" >&2
cmake -S . -B build/bench-ui -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-ui -j "$jobs" --target results_bench >/dev/null
QT_QPA_PLATFORM=offscreen build/bench-ui/bench/ui/results_bench 2>/dev/null |
  python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    print("results window (%s): %d rows appended in batches of 1000 in %.0f ms; "
          "event loop blocked at most %.1f ms" % (r["case"], r["rows"], r["append_ms"],
                                                  r["longest_block_ms"]))
'

echo >&2
python3 bench/perf/measure.py report "$work"
