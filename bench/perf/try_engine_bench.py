#!/usr/bin/env python3
"""A definition tried on a saved page, as a person mending one runs it in a
loop while editing.

    try_engine_bench.py run BUILD WORK_DIR
        On each real page of tests/fixtures/realpages (inflated into WORK_DIR
        first): BUILD/src/cli/keldwick-cli --try-engine with the page's
        engine's current definition and the address "//", in a fresh process
        each time, as a shell loop runs it; eleven rounds (one when
        KELDWICK_BENCH_QUICK is 1). Writes WORK_DIR/try_engine.json.

bench/perf/measure.py report reads it through report() and figures():
try_engine_ms is the median wall time of one --try-engine, in milliseconds.
"""
import gzip
import json
import os
import statistics
import subprocess
import sys
import time

TARGETS = {"try_engine_ms": ("<=", 50)}

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGES = os.path.join(ROOT, "tests", "fixtures", "realpages")
ENGINES = {"baidu-": "baidu-current", "sogou-": "sogou-current", "360-": "so360"}


def run(build, work):
    quick = os.environ.get("KELDWICK_BENCH_QUICK") == "1"
    cli = os.path.join(build, "src", "cli", "keldwick-cli")
    pages = []
    for name in sorted(os.listdir(PAGES)):
        if not name.endswith(".html.gz"):
            continue
        engine = next(e for prefix, e in ENGINES.items() if name.startswith(prefix))
        path = os.path.join(work, name[:-3])
        with gzip.open(os.path.join(PAGES, name)) as f, open(path, "wb") as out:
            out.write(f.read())
        pages.append((engine, path))
    # The settings of a copy without keldwick.ini: the built-in definitions.
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELDWICK_")}
    times = []
    failures = []
    for _ in range(1 if quick else 11):
        for engine, path in pages:
            start = time.perf_counter()
            done = subprocess.run([cli, "--try-engine", engine, "--address", "//", path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            times.append(time.perf_counter() - start)
            if done.returncode != 0:
                failures.append(f"{engine} on {os.path.basename(path)}: exit {done.returncode} "
                                f"{done.stderr.decode(errors='replace').strip()}")
    with open(os.path.join(work, "try_engine.json"), "w") as f:
        json.dump({"pages": len(pages), "runs": len(times), "seconds": times,
                   "failures": failures}, f)
    return 0


def load(work):
    with open(os.path.join(work, "try_engine.json")) as f:
        return json.load(f)


def report(work):
    r = load(work)
    times = sorted(r["seconds"])
    print(f"--try-engine on the real pages ({r['pages']} pages, {r['runs']} runs, a fresh "
          f"process each): median {statistics.median(times) * 1e3:.1f} ms, slowest "
          f"{times[-1] * 1e3:.1f} ms")
    return [f"--try-engine found no results: {f}" for f in r["failures"]]


def figures(work):
    return {"try_engine_ms": statistics.median(load(work)["seconds"]) * 1e3}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
