#!/usr/bin/env python3
"""Helpers of bench/run.sh.

    measure.py walk ENGINE_PID OUT.json -- COMMAND...
        Runs COMMAND (standard input from /dev/null, standard output and error
        to OUT.json's name with .out and .err) and writes what it cost to
        OUT.json: wall seconds, exit status, the command's peak resident
        memory and CPU seconds (from its own rusage), and the CPU seconds the
        fake engine ENGINE_PID spent meanwhile (from /proc/ENGINE_PID/stat).
        The report, not this step, judges the exit status.

    measure.py report WORK_DIR
        Reads the measurements of one run from WORK_DIR, prints the table and
        ends with the line of the figures: those of this file, then those
        of bench/wan/wan_bench.py, bench/collect/known_bench.py,
        bench/dom/dom_bench.py and bench/perf/try_engine_bench.py. Exits 1 when the network walks of
        keldwick-cli gave no figures.
"""
import json
import os
import subprocess
import sys
import time

TARGETS = {
    "pipeline_vs_python": (">=", 30),
    "current_vs_python": (">=", 30),
    "scan_ratio": ("<=", 10),
    "walk_vs_python": (">=", 3),
    "dedup_scaling": ("<=", 15),
    "rss_growth": ("<=", 1.10),
}


def process_cpu_seconds(pid):
    """User and system CPU of a process and all its threads, dead ones too."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the line; the split above starts at field 3.
    ticks = int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def walk(engine_pid, out_path, command):
    engine_before = process_cpu_seconds(engine_pid)
    with open(out_path + ".out", "wb") as out, open(out_path + ".err", "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
    engine_cpu = process_cpu_seconds(engine_pid) - engine_before
    result = {
        "seconds": seconds,
        "status": os.waitstatus_to_exitcode(status),
        "peak_rss_kib": usage.ru_maxrss,
        "cpu_seconds": usage.ru_utime + usage.ru_stime,
        "engine_cpu_seconds": engine_cpu,
    }
    with open(out_path, "w") as out:
        json.dump(result, out)
    return 0


def load(path):
    with open(path) as f:
        return json.load(f)


def best_times(bench_jsons):
    """The least CPU time in seconds over all repetitions of all rounds, and
    the counters, per benchmark name: other work on the machine only ever
    adds time."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    found = {}
    for entry in (e for j in bench_jsons for e in j["benchmarks"]):
        if entry.get("run_type") == "aggregate":
            continue
        name = entry.get("run_name", entry["name"])
        seconds = entry["cpu_time"] * scale[entry["time_unit"]]
        if name not in found or seconds < found[name]["seconds"]:
            found[name] = dict(entry, seconds=seconds)
    return found


def saved_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\r\n")
    except OSError:
        return 0


def verdict(name, value):
    sense, target = TARGETS[name]
    met = value >= target if sense == ">=" else value <= target
    return f"target {sense} {target:g}: {'met' if met else 'MISSED'}"


def rounds(work, name):
    """The round numbers of NAME-ROUND.json in WORK_DIR: three (or two) in a
    full run, one in a quick one."""
    found = sorted(int(f[len(name) + 1:-5]) for f in os.listdir(work)
                   if f.startswith(name + "-") and f.endswith(".json")
                   and f[len(name) + 1:-5].isdigit())
    if not found:
        sys.exit(f"measure.py: no {name}-N.json in {work}")
    return found


def report(work):
    ours = best_times([load(f"{work}/pipeline-{r}.json") for r in rounds(work, "pipeline")])
    python = {}
    for r in rounds(work, "pipeline_py"):
        for page, result in load(f"{work}/pipeline_py-{r}.json")["pages"].items():
            if page not in python or result["seconds"] < python[page]["seconds"]:
                python[page] = result
    walks = {"walk200": load(work + "/walk200.json")}
    for name in ("walk2000", "walk_py"):
        done = [dict(load(f"{work}/{name}-{r}.json"), round=r) for r in rounds(work, name)]
        walks[name] = min(done, key=lambda w: w["seconds"])
        walks[name]["peak_rss_kib"] = max(w["peak_rss_kib"] for w in done)
        if any(w["status"] != 0 for w in done):
            walks[name]["status"] = next(w["status"] for w in done if w["status"] != 0)
    pages = list(python)
    problems = []

    count = {1: "one round", 2: "two rounds", 3: "three rounds"}
    print(f"Per-page pipeline (best CPU time per page over "
          f"{count.get(len(rounds(work, 'pipeline')), 'the rounds')}; scan = one "
          "memchr-style pass)")
    print(f"{'page':<11}{'bytes':>8}{'ours us':>10}{'python us':>11}{'x python':>10}"
          f"{'scan us':>9}{'/ scan':>8}{'links':>7}{'kept':>6}")
    total_ours = total_python = total_scan = 0.0
    # The page of today's Baidu shape has a figure of its own, so that the
    # classic pages' figure stays comparable from run to run.
    current_page = "baidu-now"
    for page in pages:
        run = ours[f"BM_Pipeline/{page}"]
        scan = ours[f"BM_Scan/{page}"]
        size = run["bytes"]
        if page != current_page:
            total_ours += run["seconds"]
            total_python += python[page]["seconds"]
            total_scan += scan["seconds"]
        print(f"{page:<11}{size:>8.0f}{run['seconds'] * 1e6:>10.1f}"
              f"{python[page]['seconds'] * 1e6:>11.1f}"
              f"{python[page]['seconds'] / run['seconds']:>10.1f}{scan['seconds'] * 1e6:>9.1f}"
              f"{run['seconds'] / scan['seconds']:>8.1f}{run['links']:>7.0f}{run['kept']:>6.0f}")
        same = (run["links"] == python[page]["links"] and run["kept"] == python[page]["kept"]
                and bool(run["next"]) == python[page]["next"])
        if not same:
            problems.append(f"page {page}: ours and Python disagree: links {run['links']:.0f}/"
                            f"{python[page]['links']}, kept {run['kept']:.0f}/"
                            f"{python[page]['kept']}, next {run['next']:.0f}/"
                            f"{python[page]['next']}")
    print(f"{'classic':<19}{total_ours * 1e6:>10.1f}{total_python * 1e6:>11.1f}"
          f"{total_python / total_ours:>10.1f}{total_scan * 1e6:>9.1f}"
          f"{total_ours / total_scan:>8.1f}")

    print()
    pages2000 = int(open(work + "/pages2000").read())
    print(f"Walk of {pages2000} Baidu pages (and one Sogou, one Yahoo page) of the loopback "
          f"fake engine, the faster of {len(rounds(work, 'walk2000'))} walk(s)")
    print(f"{'client':<14}{'seconds':>9}{'pages/s':>9}{'CPU s':>8}{'engine CPU':>12}"
          f"{'links saved':>13}")
    for name, label, saved in (("walk2000", "keldwick-cli", "so2000"),
                               ("walk_py", "walk.py", "so_py")):
        w = walks[name]
        saved = f"{saved}-{w['round']}.txt"
        share = w["engine_cpu_seconds"] / w["seconds"]
        print(f"{label:<14}{w['seconds']:>9.2f}{(pages2000 + 2) / w['seconds']:>9.1f}"
              f"{w['cpu_seconds']:>8.2f}{share:>11.0%}{saved_lines(work + '/' + saved):>13}")
        if w["status"] != 0:
            problems.append(f"{label} ended with status {w['status']}")
    print("(engine CPU: the fake engine's CPU time over the walk's wall time, in one core)")

    print()
    small = ours["BM_AddIfAbsent/10000"]["seconds"]
    large = ours["BM_AddIfAbsent/100000"]["seconds"]
    print(f"AddIfAbsent of distinct links: 10,000 in {small * 1e3:.2f} ms, "
          f"100,000 in {large * 1e3:.2f} ms")

    pages200 = int(open(work + "/pages200").read())
    rss_small = walks["walk200"]["peak_rss_kib"]
    rss_large = walks["walk2000"]["peak_rss_kib"]
    print(f"Peak RSS of keldwick-cli: {rss_small / 1024:.1f} MiB over {pages200} pages, "
          f"{rss_large / 1024:.1f} MiB over {pages2000} pages (the larger of the walks)")

    figures = {
        "pipeline_vs_python": total_python / total_ours,
        "current_vs_python": (python[current_page]["seconds"]
                              / ours[f"BM_Pipeline/{current_page}"]["seconds"]),
        "scan_ratio": total_ours / total_scan,
        "walk_vs_python": walks["walk_py"]["seconds"] / walks["walk2000"]["seconds"],
        "dedup_scaling": large / small,
        "rss_growth": rss_large / rss_small,
    }
    # The walk over a slow, encrypted network (bench/wan) adds its own table
    # and two figures; without them the run has failed.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wan"))
    import wan_bench
    print()
    problems += wan_bench.report(work)
    wan = wan_bench.figures(work)
    for name, target in wan_bench.TARGETS.items():
        TARGETS.setdefault(name, target)
    figures.update(wan)
    # Loading so.txt for skipKnown (bench/collect/known_bench.py).
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "collect"))
    import known_bench
    print()
    problems += known_bench.report(work)
    TARGETS.update(known_bench.TARGETS)
    figures.update(known_bench.figures(work))
    # Result pages read as documents (bench/dom/dom_bench.py).
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dom"))
    import dom_bench
    print()
    problems += dom_bench.report(work)
    TARGETS.update(dom_bench.TARGETS)
    figures.update(dom_bench.figures(work))
    # A definition tried on saved pages (bench/perf/try_engine_bench.py).
    import try_engine_bench
    print()
    problems += try_engine_bench.report(work)
    TARGETS.update(try_engine_bench.TARGETS)
    figures.update(try_engine_bench.figures(work))

    print()
    for name, value in figures.items():
        print(f"{name:<20}{value:>8.2f}   {verdict(name, value)}")
    for problem in problems:
        print("warning: " + problem)
    print(" ".join(f"{name}={value:.2f}" for name, value in figures.items()))
    return 0 if wan else 1


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "walk" and sys.argv[4] == "--":
        return walk(int(sys.argv[2]), sys.argv[3], sys.argv[5:])
    if len(sys.argv) == 3 and sys.argv[1] == "report":
        return report(sys.argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
