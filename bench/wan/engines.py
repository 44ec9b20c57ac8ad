"""The three fake engines of the network benchmark, shared by the server
(wan_engine.py) and the Python client (wan_client.py) so that both sides
agree on the pages, the link patterns and the next-page markers.

Each engine serves PAGES result pages of about 150 KB of UTF-8 in the shape of
today's pages of one real engine: the real result URL stands in an attribute
of the result container (so no resolve request is needed), the page carries
scripts and styles around ten results, and every page but the last offers the
engine's next-page link.
"""
import re
import urllib.parse

PAGES = 20
RESULTS_PER_PAGE = 10
ADDRESS = "www.example.com"


class Engine:
    def __init__(self, name, caption, path, query_key, page_key, first, step, link, next_page):
        self.name = name
        self.caption = caption
        self.path = path
        self.query_key = query_key
        self.page_key = page_key
        self.first = first
        self.step = step
        self.link = link
        self.next = next_page

    def page_value(self, n):
        return self.first + (n - 1) * self.step

    def page_number(self, value):
        """The page number (1, 2, ...) a page value asks for, or None."""
        if (value - self.first) % self.step != 0:
            return None
        n = (value - self.first) // self.step + 1
        return n if 1 <= n <= PAGES else None

    def target(self, query, n):
        word = urllib.parse.quote(query, safe="")
        return f"{self.path}?{self.query_key}={word}&{self.page_key}={self.page_value(n)}"

    def url_template(self, host):
        """The definition's url, with {query} and {page} for keldwick."""
        return f"https://{host}{self.path}?{self.query_key}={{query}}&{self.page_key}={{page}}"


# The link patterns read only the result containers' own attribute, as the
# current definitions must: the scripts around them use the same attribute
# names for other things.
ENGINES = [
    Engine("wan-baidu", "百度", "/s", "wd", "pn", 0, 10,
           r'<div class="result c-container[^"]*"[^>]*?\smu="([^"]+)"',
           r'<a class="n " href="[^"]*"><span[^>]*>下一页'),
    Engine("wan-sogou", "搜狗", "/web", "query", "page", 1, 1,
           r'<div class="vrwrap"[^>]*?\sdata-url="([^"]+)"',
           r'<a id="sogou_next" href="[^"]*" class="np">下一页'),
    Engine("wan-so360", "360搜索", "/so", "q", "pn", 1, 1,
           r'<h3 class="res-title ?"\s*>\s*<a href="[^"]*" data-mdurl="([^"]+)"',
           r'<a id="snext" href="[^"]*">下一页'),
]

BY_PATH = {e.path: e for e in ENGINES}


def result_links(engine_index, n):
    """The ten real URLs of page n: most mention the address outside their
    own host and are kept; every fourth is on the address's own host and is
    dropped by the address filter."""
    links = []
    for i in range(RESULTS_PER_PAGE):
        k = (engine_index * PAGES + n) * RESULTS_PER_PAGE + i
        if i % 4 == 3:
            links.append(f"https://{ADDRESS}/page{k}.html")
        else:
            links.append(f"https://bbs.forum{k}.com.cn/thread-{k}.html?from={ADDRESS}&amp;p={n}")
    return links


def filler(size, seed):
    """Script and style text of about `size` bytes, with the attribute names
    the link patterns look for standing outside any result container."""
    parts = []
    total = 0
    i = 0
    while total < size:
        part = (f'<script>var s{seed}_{i}={{h:\'<span mu="https://nourl.ubs.baidu.com/{i}">\','
                f'd:\'<div data-url="/link?url={seed:x}{i:x}">\',t:{i * 7919 % 100003}}};'
                f'function f{i}(a){{return a.replace(/&amp;/g,"&")+"{"z" * 40}"}}</script>\n'
                f'<style>.c{i}{{margin:{i % 17}px;padding:0 {i % 5}px;color:#{i * 97 % 4096:03x}}}'
                f'</style>\n')
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)


def page(engine_index, n, query):
    engine = ENGINES[engine_index]
    links = result_links(engine_index, n)
    items = []
    for i, link in enumerate(links):
        token = f"{engine_index}{n:02d}{i:02d}" * 8
        title = f"第{n}页结果{i} 关于 {ADDRESS} 的讨论"
        text = f"<p>摘要文字 {ADDRESS} 论坛帖子 {'内容' * 60}</p>"
        if engine.name == "wan-baidu":
            items.append(
                f'<div class="result c-container xpath-log new-pmd" srcid="1599" id="{i + 1}" '
                f'tpl="se_com_default" mu="{link}" data-op="{{\'y\':\'{token}\'}}">'
                f'<h3 class="t c-title-en"><a href="http://www.baidu.com/link?url={token}" '
                f'target="_blank">{title}</a></h3>{text}</div>\n')
        elif engine.name == "wan-sogou":
            items.append(
                f'<div class="vrwrap" data-url="{link}"><h3 class="vr-title ">\n<!--awbg0-->'
                f'<a href="/link?url={token}" target="_blank">{title}</a></h3>{text}'
                f'<a href="/link?url={token}x">相关</a></div>\n')
        else:
            items.append(
                f'<li class="res-list"><h3 class="res-title " >\n<a href="https://www.so.com/'
                f'link?m={token}" data-mdurl="{link}" target="_blank">{title}</a></h3>{text}'
                f'</li>\n')
    word = urllib.parse.quote(query, safe="")
    nav = ""
    if n < PAGES:
        target = engine.target(query, n + 1)
        if engine.name == "wan-baidu":
            nav = f'<a class="n " href="{target}&amp;rsv_page=1"><span class="pc">下一页 &gt;</span></a>'
        elif engine.name == "wan-sogou":
            nav = f'<a id="sogou_next" href="?query={word}&amp;page={n + 1}&amp;ie=utf8" class="np">下一页</a>'
        else:
            nav = f'<a id="snext" href="{target}">下一页</a>'
    head = (f'<!DOCTYPE html><html><head><meta charset="utf-8"><title>{query}_{engine.caption}'
            f'</title>\n')
    body = (f'{filler(70000, engine_index * 100 + n)}</head><body><div id="content_left">\n'
            f'{"".join(items)}</div><div id="page">{nav}</div>\n'
            f'{filler(60000, engine_index * 100 + n + 50)}</body></html>\n')
    return (head + body).encode("utf-8")


def compiled(engine):
    return re.compile(engine.link), re.compile(engine.next)
