#!/usr/bin/env python3
"""Loading so.txt for a job that appends only new links (skipKnown).

    known_bench.py run BUILD WORK_DIR
        Writes a so.txt of 1,000,000 lines of about 80 bytes (20,000 when
        KELDWICK_BENCH_QUICK is 1), then loads it in turns: with
        BUILD/bench/collect/known_load, and with /usr/bin/python3 as
        set(open(path)), each in a fresh process, three rounds (one in a
        quick run). Writes WORK_DIR/known.json.

bench/perf/measure.py report reads it through report() and figures():
known_load is Python's best time over ours, known_rss our peak resident
memory over the file's size.
"""
import json
import os
import subprocess
import sys

TARGETS = {
    "known_load": (">=", 1.5),
    "known_rss": ("<=", 1.5),
}

# Timed inside the interpreter, as known_load times inside its process: the
# start of either program is not counted.
PYTHON_LOAD = """
import json, resource, sys, time
start = time.perf_counter()
links = set(open(sys.argv[1]))
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "links": len(links),
                  "peak_rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def write_file(path, lines):
    """Lines of links as engines give them, some repeated, CR LF ended."""
    with open(path, "w", newline="") as out:
        chunk = []
        for i in range(lines):
            n = i if i % 10 else i // 10  # every tenth line repeats an earlier one
            chunk.append(f"http://bbs{n % 7919}.example{n % 97}.net/viewthread.php?tid={n}"
                         f"&page=1&url=www.example.com\r\n")
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


def run(build, work):
    quick = os.environ.get("KELDWICK_BENCH_QUICK") == "1"
    lines = 20000 if quick else 1000000
    path = os.path.join(work, "known-so.txt")
    write_file(path, lines)
    ours, python = [], []
    for _ in range(1 if quick else 3):
        ours.append(json.loads(subprocess.run(
            [os.path.join(build, "bench", "collect", "known_load"), path],
            check=True, capture_output=True, text=True).stdout))
        python.append(json.loads(subprocess.run(
            ["/usr/bin/python3", "-c", PYTHON_LOAD, path],
            check=True, capture_output=True, text=True).stdout))
    result = {
        "lines": lines,
        "bytes": os.path.getsize(path),
        "ours": min(ours, key=lambda r: r["seconds"]),
        "python": min(python, key=lambda r: r["seconds"]),
        "peak_rss_kib": max(r["peak_rss_kib"] for r in ours),
    }
    os.remove(path)
    with open(os.path.join(work, "known.json"), "w") as out:
        json.dump(result, out)
    return 0


def load(work):
    with open(os.path.join(work, "known.json")) as file:
        return json.load(file)


def report(work):
    """Prints the table; returns the problems found."""
    r = load(work)
    print(f"Loading so.txt for skipKnown: {r['lines']:,} lines, {r['bytes'] / 2**20:.1f} MiB, "
          f"the best of the rounds")
    print(f"{'loader':<22}{'seconds':>9}{'links':>10}{'peak RSS MiB':>14}")
    print(f"{'known_load (ours)':<22}{r['ours']['seconds']:>9.3f}{r['ours']['links']:>10}"
          f"{r['peak_rss_kib'] / 1024:>14.1f}")
    print(f"{'set(open(...))':<22}{r['python']['seconds']:>9.3f}{r['python']['links']:>10}"
          f"{r['python']['peak_rss_kib'] / 1024:>14.1f}")
    if r["ours"]["links"] != r["python"]["links"]:
        return [f"known_load holds {r['ours']['links']} links, Python {r['python']['links']}"]
    return []


def figures(work):
    r = load(work)
    return {
        "known_load": r["python"]["seconds"] / r["ours"]["seconds"],
        "known_rss": r["peak_rss_kib"] * 1024 / r["bytes"],
    }


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        sys.exit(run(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
