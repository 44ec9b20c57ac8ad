#!/usr/bin/env python3
"""What a user would write instead of keldwick-cli: the same walk over the
three engines with urllib (a new connection per request) and the per-page
work of pipeline.py, appending the kept links to a file as GBK lines.

    walk.py HOST:PORT ADDRESS_FILE OUTPUT_FILE

Every engine is asked at HOST:PORT, in the order Baidu, Sogou, Yahoo, for
every address of ADDRESS_FILE (UTF-8, one per line); a walk ends at the first
page without the engine's next-page marker or at a failed request. Progress
goes to standard error, one line per page.
"""
import os
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipeline import examine_page  # noqa: E402

ENGINES = [
    ("baidu", "/s?wd=", "&pn=", lambda n: str((n - 1) * 10)),
    ("sogou", "/web?query=", "&page=", str),
    ("yahoo", "/s?q=", "&page=", str),
]


def walk(opener, host, engine, path, page_key, page_value, line):
    needle = line.replace("www", "")
    links, seen = [], set()
    n = 0
    has_next = True
    while has_next:
        n += 1
        print(f"{engine} {line} {n}", file=sys.stderr)
        word = urllib.parse.quote(line.encode("gbk"), safe=":/.")
        url = f"http://{host}{path}{word}{page_key}{page_value(n)}"
        try:
            with opener.open(url, timeout=90) as reply:
                body = reply.read()
        except OSError:
            break
        _, has_next = examine_page(engine, body, needle, links, seen)
    return links


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: walk.py HOST:PORT ADDRESS_FILE OUTPUT_FILE")
    host, address_file, output_file = sys.argv[1:]
    # Straight to the engine, whatever proxy the environment names.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with open(address_file, encoding="utf-8") as addresses:
        lines = addresses.read().splitlines()
    for line in lines:
        for engine, path, page_key, page_value in ENGINES:
            links = walk(opener, host, engine, path, page_key, page_value, line)
            with open(output_file, "ab") as output:
                output.write(b"".join(link.encode("gbk", "replace") + b"\r\n" for link in links))
    print("done")


if __name__ == "__main__":
    main()
