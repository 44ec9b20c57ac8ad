#!/usr/bin/env bash
# Performance side by side, in one run on this machine: the per-page pipeline
# against a plain Python 3 version and against a one-pass scan of the same
# bytes, a walk of the loopback fake engine by keldwick-cli against a urllib
# client, duplicate removal at two list sizes, and the peak memory of two
# walks, a walk over a slow, encrypted network (bench/wan), and the loading
# of so.txt for skipKnown (bench/collect/known_bench.py), the real result
# pages read as documents (bench/dom/dom_bench.py), --try-engine on those
# pages (bench/perf/try_engine_bench.py), and walks through a pool of
# loopback proxies to an engine that blocks (bench/collect/pool_walks.cpp:
# proxy_scaling, block_completeness, block_time_vs_limit). Prints a
# table and ends with the line of the figures (the per-page pipeline on
# classic pages and on a page of the current Baidu shape apart).
# Before the table: the results window's append time and longest event-loop
# block.
#
#   bench/run.sh [--quick]
#
# --quick (what ./test.sh runs): every benchmark once at a small size (a few
# pages, one round, a short minimum time), and every other Google Benchmark
# program of the release build and bench/collect/walk_bench.sh once as well.
# It checks only that each one runs and prints its figures, never their
# values. A benchmark added to this script reads KELDWICK_BENCH_QUICK, which
# is 1 in a quick run, and then does the least that still prints its figures.
#
# Builds the release benchmarks first (the "release" preset, build/release;
# a quick run builds the whole preset, so that CI builds it).
# The walks: one fake engine serves PAGES Baidu pages of about 200 KB with the
# same 100 links on each and the next-page marker on every page but the last;
# the Sogou and Yahoo hosts point at the same engine, which answers them with
# one page without marker, so every walk is the Baidu pages plus two.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *)
    echo "usage: bench/run.sh [--quick]" >&2
    exit 2
    ;;
esac
export KELDWICK_BENCH_QUICK=$quick

jobs=4
build=build/release
if ((quick)); then
  pages_small=5
  pages_large=20
  pipeline_rounds=1
  pipeline_options=(--benchmark_repetitions=1 --benchmark_min_time=0.01)
  python_batches=1
  walk_rounds=1
  window_rows=10000
  jobs=$(nproc)
else
  pages_small=200
  pages_large=2000
  pipeline_rounds=3
  pipeline_options=(--benchmark_repetitions=3)
  python_batches=3
  walk_rounds=2
  window_rows=200000
fi

echo "== building (release preset)" >&2
cmake --preset release >/dev/null
if ((quick)); then
  cmake --build --preset release -j "$jobs" >/dev/null
else
  cmake --build --preset release -j "$jobs" --target keldwick-cli fake_engine pipeline_bench \
    known_load dom_pages pool_walks >/dev/null
fi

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
  KELDWICK_ENGINES="baidu, sogou, yahoo" \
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
for round in $(seq "$pipeline_rounds"); do
  echo "== pipeline, scan and duplicate removal (C++), round $round" >&2
  "$build/bench/perf/pipeline_bench" --inputs="$work/inputs" "${pipeline_options[@]}" \
    --benchmark_format=json >"$work/pipeline-$round.json"
  echo "== pipeline (Python), round $round" >&2
  python3 bench/reference/pipeline.py "$work/inputs" "$python_batches" \
    >"$work/pipeline_py-$round.json"
done

echo "== walk of $pages_small pages (keldwick-cli)" >&2
start_engine "$pages_small"
walk_cli "$engine_port" "$work/so200.txt" "$work/walk200.json"

# Each client walks twice, in turns, and the faster walk of each counts:
# other work on the machine slows a walk down, never speeds it up.
echo "== walks of $pages_large pages (keldwick-cli and walk.py, $walk_rounds round(s) in turns)" >&2
start_engine "$pages_large"
for round in $(seq "$walk_rounds"); do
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

# Loading so.txt for skipKnown: 1,000,000 lines (20,000 in a quick run)
# against Python's set(open(...)), and the peak memory while loaded.
echo "== loading so.txt for skipKnown (bench/collect/known_bench.py)" >&2
python3 bench/collect/known_bench.py run "$build" "$work"

# Result pages read as documents: the current definitions' whole work on
# the real pages against libxml2's bare parse and against Python with lxml,
# and two loopback walks of baidu-current.
echo "== result pages as documents (bench/dom/dom_bench.py)" >&2
python3 bench/dom/dom_bench.py run "$build" "$work"

# A definition tried on the real pages, a fresh keldwick-cli each time, as
# a loop while editing a definition runs it.
echo "== --try-engine on the real pages (bench/perf/try_engine_bench.py)" >&2
python3 bench/perf/try_engine_bench.py run "$build" "$work"
# A pool of proxies on loopback: 8 addresses x 10 pages with a delay of
# 0.2 s through 1 entry and through 4 (proxy_scaling, target >= 3.2), and the
# same job through 4 entries while the engine blocks every source address
# after 15 pages for 5 s (block_completeness, target 1.0, so.txt as a run
# never blocked; block_time_vs_limit, target <= 1.5). Printed before the
# table, as the results window's figures.
echo "== pool of proxies (bench/collect/pool_walks)" >&2
"$build/bench/collect/pool_walks" "$build/src/cli/keldwick-cli" | tee "$work/pool.txt" ||
  { echo "run.sh: pool_walks failed" >&2; exit 1; }
grep -q "^proxy_scaling=.* block_completeness=.* block_time_vs_limit=" "$work/pool.txt" ||
  { echo "run.sh: pool_walks printed no figures" >&2; exit 1; }

# The results window (Qt, so outside the release preset, which builds no
# window): an extra figure, printed before the table, which stays last.
echo "== results window, $window_rows rows (offscreen)" >&2
cmake -S . -B build/bench-ui -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-ui -j "$jobs" --target results_bench >/dev/null
QT_QPA_PLATFORM=offscreen build/bench-ui/bench/ui/results_bench "$window_rows" \
  2>"$work/window.err" >"$work/window.json" ||
  { cat "$work/window.err" >&2; echo "run.sh: results_bench failed" >&2; exit 1; }
[[ $(wc -l <"$work/window.json") == 2 ]] ||
  { echo "run.sh: results_bench printed no figures" >&2; exit 1; }
python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    print("results window (%s): %d rows appended in batches of 1000 in %.0f ms; "
          "event loop blocked at most %.1f ms" % (r["case"], r["rows"], r["append_ms"],
                                                  r["longest_block_ms"]))
' <"$work/window.json"

# The benchmarks outside the table, once each in a quick run: every other
# Google Benchmark program of the release build, and the walk benchmark.
if ((quick)); then
  for program in "$build"/bench/*/*_bench; do
    [[ -x $program && $(basename "$program") != pipeline_bench ]] || continue
    echo "== $(basename "$program"), once" >&2
    "$program" --benchmark_min_time=0.01 --benchmark_format=json >"$work/other.json" ||
      { echo "run.sh: $program failed" >&2; exit 1; }
    python3 - "$program" "$work/other.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("run_type") != "aggregate"]
if not runs:
    sys.exit(f"run.sh: {sys.argv[1]} printed no figures")
for b in runs:
    print(f"{b['name']}: {b['cpu_time']:.3g} {b['time_unit']} CPU")
PY
  done
  echo "== bench/collect/walk_bench.sh, $pages_small pages" >&2
  bench/collect/walk_bench.sh "$build" "$pages_small" | tee "$work/walk_bench.txt"
  grep -q "^pages per second:" "$work/walk_bench.txt" ||
    { echo "run.sh: walk_bench.sh printed no figures" >&2; exit 1; }
fi

echo >&2
if ((quick)); then
  echo "(a quick run: small sizes, one round; the figures are not comparable with the targets)"
fi
python3 bench/perf/measure.py report "$work" | tee "$work/report.txt"
# The table ends with the line of every figure; a quick run asks no more.
if ((quick)); then
  for figure in pipeline_vs_python walk_vs_python dedup_scaling rss_growth wan_vs_python \
    known_load known_rss dom_overhead dom_vs_python dom_walk_pages dom_rss_per_page \
    dom_rss_vs_pattern try_engine_ms; do
    tail -n1 "$work/report.txt" | grep -q "$figure=" ||
      { echo "run.sh: the report lacks $figure" >&2; exit 1; }
  done
  echo "run.sh --quick: every benchmark ran and printed its figures" >&2
fi
