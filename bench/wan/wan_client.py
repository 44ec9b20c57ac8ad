#!/usr/bin/env python3
"""What a careful user would write instead of keldwick-cli for the network
benchmark: one kept-alive http.client.HTTPSConnection per engine, the pages
of each engine one after another, and the same per-page work as a current
engine definition (the link pattern, HTML entities decoded in the link, the
resolve test, the address filter, the kept links appended to the file as GBK
lines).

    wan_client.py HOST:PORT CA_FILE ADDRESS_FILE OUTPUT_FILE

Prints on standard output one line: the connections it opened.
"""
import http.client
import os
import re
import ssl
import sys
import urllib.parse

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "reference"))
import engines  # noqa: E402
from pipeline import site_key  # noqa: E402

ENTITY = re.compile(r"&(amp|lt|gt|quot|apos|#[0-9]+|#[xX][0-9a-fA-F]+);")
NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}
# Engine redirects would need a request of their own; these pages have none.
RESOLVE = re.compile(r"^https?://www\.(baidu|sogou|so)\.com/link\?")


def decode_entities(text):
    def one(match):
        name = match.group(1)
        if name[0] != "#":
            return NAMED[name]
        return chr(int(name[2:], 16) if name[1] in "xX" else int(name[1:]))
    return ENTITY.sub(one, text)


def walk(connection, engine, line, needle):
    link_pattern, next_pattern = engines.compiled(engine)
    links, seen = [], set()
    n = 0
    while True:
        n += 1
        print(f"{engine.name} {line} {n}", file=sys.stderr)
        connection.request("GET", engine.target(line, n))
        reply = connection.getresponse()
        body = reply.read()
        if reply.status != 200:
            break
        text = body.decode("utf-8", "replace")
        for match in link_pattern.finditer(text):
            link = decode_entities(match.group(1))
            if RESOLVE.match(link):
                continue
            key = site_key(link)
            rest = link.replace(key, "") if key else link
            if needle in rest and link not in seen:
                seen.add(link)
                links.append(link)
        if not next_pattern.search(text):
            break
    return links


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: wan_client.py HOST:PORT CA_FILE ADDRESS_FILE OUTPUT_FILE")
    host, ca_file, address_file, output_file = sys.argv[1:]
    context = ssl.create_default_context(cafile=ca_file)
    with open(address_file, encoding="utf-8") as addresses:
        lines = addresses.read().splitlines()
    connections = 0
    for line in lines:
        needle = line.replace("www", "")
        for engine in engines.ENGINES:
            connection = http.client.HTTPSConnection(host, timeout=90, context=context)
            connections += 1
            try:
                links = walk(connection, engine, line, needle)
            finally:
                connection.close()
            with open(output_file, "ab") as output:
                output.write(b"".join(link.encode("gbk", "replace") + b"\r\n" for link in links))
    print(f"connections={connections}")


if __name__ == "__main__":
    main()
