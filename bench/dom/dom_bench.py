#!/usr/bin/env python3
"""Result pages read as documents.

    dom_bench.py run BUILD WORK_DIR
        On the real pages of tests/fixtures/realpages: BUILD/bench/dom/dom_pages
        times libxml2's bare parse of each page and the whole per-page work
        of its engine's current definition; /usr/bin/python3 with lxml and
        cssselect does the same extraction; then two loopback walks of
        baidu-current (200 and 800 pages; 40 and 160 when
        KELDWICK_BENCH_QUICK is 1), each in a fresh process, and the longer
        one again with baidu-current reading its results by a `link` pattern
        instead of selectors. Three rounds (one in a quick run), the best of
        each. Writes WORK_DIR/dom.json.

bench/perf/measure.py report reads it through report() and figures():
dom_overhead is the whole work over the bare parse, dom_vs_python Python's
time over ours, dom_walk_pages the pages per second of the longer walk, and
dom_rss_per_page the peak memory per page walked of the longer walk over
that of the shorter one (at most 1: memory per page does not grow with the
pages walked), and dom_rss_vs_pattern the peak memory of the longer walk over
that of the same walk read by a pattern (at most 2: a page read as a document
costs at most twice what the page itself does).
"""
import json
import os
import subprocess
import sys

TARGETS = {
    "dom_overhead": ("<=", 1.3),
    "dom_vs_python": (">=", 1.5),
    "dom_walk_pages": (">=", 300),
    "dom_rss_per_page": ("<=", 1.0),
    "dom_rss_vs_pattern": ("<=", 2.0),
}

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGES = os.path.join(ROOT, "tests", "fixtures", "realpages")

# The same extraction as the definitions of baidu-current, sogou-current and
# so360: containers, the first alternative that gives a link, the title, the
# link made absolute, and the address filter of the address "//". Selectors
# are compiled once, as ours are; the time counts parse and extraction only.
PYTHON = r"""
import gzip, json, os, sys, time
from urllib.parse import urljoin
import lxml.html
from lxml.cssselect import CSSSelector

D, rounds = sys.argv[1], int(sys.argv[2])
C = CSSSelector
ENGINES = {
    "baidu": ("https://www.baidu.com/s?wd=%2F%2F&pn=0",
              C('#content_left > div.result:not([mu*="baidu.com/"]), '
                '#content_left > div.result-op:not([mu*="baidu.com/"])'),
              [(None, "mu"), (C("h3 a"), "href")], C("h3")),
    "sogou": ("https://www.sogou.com/web?query=%2F%2F&page=1&ie=utf8",
              C("div.vrwrap, div.rb"),
              [(None, "data-url"),
               (C('h3.vr-title a:not([href*="/sogou?"]), h3.vrTitle a:not([href*="/sogou?"]), '
                  'h3.pt a:not([href*="/sogou?"])'), "href")],
              C("h3.vr-title, h3.vrTitle, h3.pt")),
    "360": ("https://www.so.com/s?q=%2F%2F&pn=1", C("li.res-list"),
            [(C("h3.res-title a"), "data-mdurl"), (C("h3.res-title a"), "data-url"),
             (C("h3.res-title a"), "href")], C("h3.res-title")),
}
pages = []
for name in sorted(os.listdir(D)):
    if name.endswith(".html.gz"):
        with gzip.open(os.path.join(D, name)) as f:
            pages.append((name.split("-")[0], f.read()))
parser = lxml.html.HTMLParser(encoding="utf-8")
total, kept = 0.0, 0
for engine, body in pages:
    base, result, urls, title = ENGINES[engine]
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        doc = lxml.html.document_fromstring(body, parser=parser)
        found = 0
        for container in result(doc):
            url = ""
            for select, attribute in urls:
                elements = [container] if select is None else select(container)
                if elements:
                    url = (elements[0].get(attribute) or "").strip()
                    if url:
                        break
            titles = title(container)
            text = " ".join(titles[0].text_content().split()) if titles else ""
            if url:
                link = urljoin(base, url)
                host = link.split("//", 1)[-1].split("/", 1)[0]
                rest = link.replace(".".join(host.split(".")[-2:]), "")
                found += "//" in rest
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    total += best
    kept += found
print(json.dumps({"pages": len(pages), "seconds": total, "kept": kept}))
"""


def run(build, work):
    quick = os.environ.get("KELDWICK_BENCH_QUICK") == "1"
    rounds = 1 if quick else 3
    short, long = (40, 160) if quick else (200, 800)
    program = os.path.join(build, "bench", "dom", "dom_pages")
    ours, python, walks, pattern = [], [], {short: [], long: []}, []
    for _ in range(rounds):
        ours.append(json.loads(subprocess.run(
            [program, "pages", PAGES, "5" if quick else "20"],
            check=True, capture_output=True, text=True).stdout))
        python.append(json.loads(subprocess.run(
            ["/usr/bin/python3", "-c", PYTHON, PAGES, "5" if quick else "20"],
            check=True, capture_output=True, text=True).stdout))
        for pages in (short, long):
            walks[pages].append(json.loads(subprocess.run(
                [program, "walk", PAGES, str(pages)],
                check=True, capture_output=True, text=True).stdout))
        pattern.append(json.loads(subprocess.run(
            [program, "walk", PAGES, str(long), "pattern"],
            check=True, capture_output=True, text=True).stdout))
    result = {
        "ours": min(ours, key=lambda r: r["whole_seconds"]),
        "bare": min(r["bare_seconds"] for r in ours),
        "python": min(python, key=lambda r: r["seconds"]),
        "short": min(walks[short], key=lambda r: r["seconds"]),
        "long": min(walks[long], key=lambda r: r["seconds"]),
        "short_rss_kib": max(r["peak_rss_kib"] for r in walks[short]),
        "long_rss_kib": max(r["peak_rss_kib"] for r in walks[long]),
        "pattern_rss_kib": min(r["peak_rss_kib"] for r in pattern),
    }
    with open(os.path.join(work, "dom.json"), "w") as out:
        json.dump(result, out)
    return 0


def load(work):
    with open(os.path.join(work, "dom.json")) as file:
        return json.load(file)


def report(work):
    r = load(work)
    ours, python = r["ours"], r["python"]
    print(f"Real result pages as documents ({ours['pages']} pages, best of the rounds)")
    print(f"  libxml2's bare parse      {r['bare'] * 1e3:8.2f} ms")
    print(f"  whole work of the definitions {ours['whole_seconds'] * 1e3:8.2f} ms "
          f"({ours['kept']} links kept)")
    print(f"  Python, lxml + cssselect  {python['seconds'] * 1e3:8.2f} ms "
          f"({python['kept']} links kept)")
    for name in ("short", "long"):
        w = r[name]
        print(f"  loopback walk of baidu-current, {w['pages']} pages: {w['seconds']:.2f} s, "
              f"{w['pages'] / w['seconds']:.0f} pages/s, peak RSS "
              f"{r[name + '_rss_kib'] / 1024:.1f} MiB "
              f"({r[name + '_rss_kib'] / w['pages']:.1f} KiB per page)")
    print(f"  the longer walk read by a pattern instead: peak RSS "
          f"{r['pattern_rss_kib'] / 1024:.1f} MiB")
    problems = []
    if ours["kept"] != python["kept"]:
        problems.append(f"real pages: ours kept {ours['kept']} links, Python {python['kept']}")
    return problems


def figures(work):
    r = load(work)
    return {
        "dom_overhead": r["ours"]["whole_seconds"] / r["bare"],
        "dom_vs_python": r["python"]["seconds"] / r["ours"]["whole_seconds"],
        "dom_walk_pages": r["long"]["pages"] / r["long"]["seconds"],
        "dom_rss_per_page": ((r["long_rss_kib"] / r["long"]["pages"])
                             / (r["short_rss_kib"] / r["short"]["pages"])),
        "dom_rss_vs_pattern": r["long_rss_kib"] / r["pattern_rss_kib"],
    }


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
