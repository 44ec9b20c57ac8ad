#!/usr/bin/env python3
"""What a user would write instead: a collector's work on one result page,
plainly in Python 3 with re and the gbk codec.

    pipeline.py INPUTS_DIR [BATCHES]

Reads the pages listed in INPUTS_DIR/inputs.tsv (written by pipeline_bench
--write-inputs; a page of engine "baidu-current" is examined with the
definition's patterns from INPUTS_DIR/definitions.tsv), times the work on each page in BATCHES batches of 0.2 s
(7 when left out) and prints one JSON object:
{"pages": {NAME: {"seconds": ..., "links": ..., "kept": ..., "next": ...}}},
seconds being the least CPU time of one page over the batches.
walk.py imports examine_page from here, so both do the same per-page work.
"""
import json
import re
import sys
import time
from urllib.parse import urljoin

LINK_PATTERNS = {
    "baidu": r'\}\)" href="(.*?)"',
    "sogou": r'<a name="dttl" target="_blank" href="(.*?)"',
    "yahoo": r'\}\)" href="(.*?)"',
}
MARKERS = {
    "baidu": 'class="n">下一页',
    "sogou": 'class="np">下一页',
    "yahoo": 'class="next">下一页',
}
FLAGS = re.IGNORECASE | re.MULTILINE


def page_text(engine, body):
    """The page as GBK bytes: Baidu and Sogou serve GBK, Yahoo UTF-8."""
    body = body.split(b"\0", 1)[0]
    if engine == "yahoo":
        return body.decode("utf-8", "replace").encode("gbk", "replace")
    return body


def site_key(link):
    """The host of a link without its first label, by three patterns."""
    match = re.search(r"\.(.+?\.\w+?)/", link, FLAGS)
    key = match.group(1) if match else ""
    if key == "com.cn":
        match = re.search(r"\.(.+?\.\w+?\.\w+?)/", link, FLAGS)
        key = match.group(1) if match else ""
    elif key == "":
        match = re.search(r"http://(.+?\.\w+?)/", link, FLAGS)
        key = match.group(1) if match else ""
    return key


def examine_page(engine, body, needle, links, seen):
    """Keeps in links (and seen) every new link of the page that holds the
    needle outside its site key; returns the number of links on the page and
    whether the page offers a next page."""
    if engine in DEFINITIONS and engine not in LINK_PATTERNS:
        return examine_current(engine, body, needle, links, seen)
    text = page_text(engine, body).decode("gbk", "replace")
    found = 0
    for match in re.finditer(LINK_PATTERNS[engine], text, FLAGS):
        found += 1
        link = match.group(1)
        key = site_key(link)
        rest = link.replace(key, "") if key else link
        if needle in rest and link not in seen:
            seen.add(link)
            links.append(link)
    return found, MARKERS[engine] in text


# The patterns of current definitions, from definitions.tsv.
DEFINITIONS = {}
ENTITY = re.compile(r"&(amp|lt|gt|quot|apos|nbsp|#[0-9]+|#[xX][0-9a-fA-F]+);", re.IGNORECASE)
NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'", "nbsp": " "}


def entity(match):
    name = match.group(1)
    if name[0] == "#":
        code = int(name[2:], 16) if name[1] in "xX" else int(name[1:])
        return chr(code) if 0 < code <= 0x10FFFF and not 0xD800 <= code <= 0xDFFF else match.group(0)
    return NAMED[name.lower()]


def examine_current(engine, body, needle, links, seen):
    """A current definition on one page: its block test, link pattern, the first group
    that took part, entities, the link made absolute, the redirect test (a
    redirect would cost a request and is skipped here), the filter, and the
    next-page pattern."""
    definition = DEFINITIONS[engine]
    text = body.split(b"\0", 1)[0].decode("utf-8", "replace")
    found = 0
    if definition["block"] and re.search(definition["block"], text, re.MULTILINE):
        return found, False
    for match in re.finditer(definition["link"], text, FLAGS):
        found += 1
        link = next((group for group in match.groups() if group), "")
        link = urljoin(definition["url"], ENTITY.sub(entity, link))
        if definition["resolve"] and re.search(definition["resolve"], link, FLAGS):
            continue
        key = site_key(link)
        rest = link.replace(key, "") if key else link
        if needle in rest and link not in seen:
            seen.add(link)
            links.append(link)
    return found, re.search(definition["next"], text, re.MULTILINE) is not None


def read_definitions(directory):
    try:
        with open(directory + "/definitions.tsv", encoding="utf-8") as listing:
            for row in listing:
                name, key, value = row.rstrip("\n").split("\t", 2)
                DEFINITIONS.setdefault(name, {})[key] = value
    except FileNotFoundError:
        pass


def read_inputs(directory):
    with open(directory + "/inputs.tsv", encoding="utf-8") as listing:
        rows = [row.rstrip("\n").split("\t") for row in listing if row.strip()]
    line = rows[0][1]
    pages = []
    for name, engine, file_name in rows[1:]:
        with open(directory + "/" + file_name, "rb") as page:
            pages.append((name, engine, page.read()))
    return line, pages


def time_page(engine, body, needle, batches=7, batch_seconds=0.2):
    """The least CPU seconds one page takes over the batches: other work on a
    shared machine only ever adds time, and it adds less CPU than wall time."""
    per_page = []
    for _ in range(batches):
        count = 0
        start = time.process_time()
        while True:
            examine_page(engine, body, needle, [], set())
            count += 1
            elapsed = time.process_time() - start
            if elapsed >= batch_seconds:
                break
        per_page.append(elapsed / count)
    return min(per_page)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: pipeline.py INPUTS_DIR [BATCHES]")
    line, pages = read_inputs(sys.argv[1])
    read_definitions(sys.argv[1])
    batches = int(sys.argv[2]) if len(sys.argv) == 3 else 7
    needle = line.replace("www", "")
    result = {}
    for name, engine, body in pages:
        links = []
        found, has_next = examine_page(engine, body, needle, links, set())
        result[name] = {
            "seconds": time_page(engine, body, needle, batches),
            "links": found,
            "kept": len(links),
            "next": has_next,
        }
    json.dump({"pages": result}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
