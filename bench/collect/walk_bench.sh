#!/usr/bin/env bash
# Walks PAGES Baidu result pages (about 200 KB of GBK and 100 links each) of
# the loopback fake engine with keldwick-cli for one address, and reports
# pages per second and the peak resident memory of keldwick-cli.
#
#   bench/collect/walk_bench.sh [BUILD_DIR] [PAGES]
#
# BUILD_DIR defaults to build/release, which is configured and built with the
# "release" preset when the programs are missing. PAGES defaults to 1000.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
pages=${2:-1000}
cli=$build/src/cli/keldwick-cli
fake=$build/bench/collect/fake_engine

if [[ ! -x $cli || ! -x $fake ]]; then
  if [[ $build != build/release ]]; then
    echo "walk_bench: $cli or $fake is missing; build them in $build first" >&2
    exit 2
  fi
  cmake --preset release >/dev/null
  cmake --build --preset release --target keldwick-cli fake_engine >/dev/null
fi

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Sogou and Yahoo answer one page without a next page, so the walk is
# PAGES Baidu pages plus two.
"$fake" "$pages" --engines baidu >"$work/port" &
fake_pid=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
port=$(head -n1 "$work/port")
if [[ -z $port ]]; then
  echo "walk_bench: the fake engine did not start" >&2
  exit 2
fi

export KELDWICK_BAIDU_SEARCH_HOST=127.0.0.1:$port
export KELDWICK_SOGOU_SEARCH_HOST=127.0.0.1:$port
export KELDWICK_YAHOO_SEARCH_HOST=127.0.0.1:$port

start=$(date +%s.%N)
echo www.example.com | /usr/bin/time -v -o "$work/time" "$cli" -o "$work/so.txt" - \
  >"$work/out" 2>"$work/progress"
end=$(date +%s.%N)

requests=$((pages + 2))
links=$(wc -l <"$work/so.txt")
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
awk -v n="$requests" -v s="$start" -v e="$end" -v kb="$peak_kb" -v links="$links" 'BEGIN {
  t = e - s
  printf "pages requested: %d\nlinks saved:     %d\nwall time:       %.2f s\n", n, links, t
  printf "pages per second: %.1f\npeak RSS:        %.1f MiB\n", n / t, kb / 1024
}'
echo "end message:     $(tr '\n' ' ' <"$work/out")"
