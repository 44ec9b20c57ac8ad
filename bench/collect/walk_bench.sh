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

export KELDWICK_ENGINES="baidu, sogou, yahoo"
export KELDWICK_BAIDU_SEARCH_HOST=127.0.0.1:$port
export KELDWICK_SOGOU_SEARCH_HOST=127.0.0.1:$port
export KELDWICK_YAHOO_SEARCH_HOST=127.0.0.1:$port

# Python measures the wall time and the peak RSS of its only child.
python3 - "$cli" "$work" "$((pages + 2))" <<'PY'
import resource, subprocess, sys, time
cli, work, requests = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(work + "/progress", "wb") as progress:
    start = time.monotonic()
    run = subprocess.run([cli, "-o", work + "/so.txt", "-"], input=b"www.example.com\n",
                         stdout=subprocess.PIPE, stderr=progress)
    seconds = time.monotonic() - start
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
with open(work + "/so.txt", "rb") as saved:
    links = saved.read().count(b"\r\n")
print(f"pages requested:  {requests}")
print(f"links saved:      {links}")
print(f"wall time:        {seconds:.2f} s")
print(f"pages per second: {requests / seconds:.1f}")
print(f"peak RSS:         {peak_kib / 1024:.1f} MiB")
print(f"exit status:      {run.returncode}")
print("end message:      " + run.stdout.decode("utf-8").replace("\n", " ").strip())
PY
