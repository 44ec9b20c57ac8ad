// The cost of reading result pages as documents, for bench/dom/dom_bench.py.
//
//   dom_pages pages DIR ROUNDS
//       For each real page of DIR (tests/fixtures/realpages), the best time
//       over ROUNDS of libxml2's bare parse of its bytes, and of the whole
//       per-page work of its engine's current definition (parse, select,
//       alternatives, decoding steps, address filter). One JSON line.
//   dom_pages walk DIR PAGES [pattern]
//       Walks PAGES pages of baidu-current on a loopback engine in this
//       process (each page a real Baidu page whose results are its own),
//       and prints one JSON line: pages, seconds, peak resident memory.
//       With "pattern", baidu-current reads its results by a `link` pattern
//       instead of its selectors: the same walk without a document.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_walk.h"
#include "http/gzip.h"
#include "loopback_server.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace {

using keldwick::EngineDefinition;
using keldwick::EngineRunner;
using keldwick::Settings;
using keldwick::Text;

std::string Gunzip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream gz;
  gz << in.rdbuf();
  std::optional<keldwick::Bytes> page = keldwick::DecodeGzipBody(gz.str());
  if (!page || page->empty()) {
    std::fprintf(stderr, "dom_pages: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(*page);
}

struct Page {
  std::string stem;
  std::string engine;
  std::string pageUrl;
  std::string body;
};

std::vector<Page> RealPages(const std::string& dir) {
  std::vector<Page> pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html.gz")) continue;
    Page page;
    page.stem = name.substr(0, name.size() - 8);
    if (name.starts_with("baidu-")) {
      page.engine = "baidu-current";
      page.pageUrl = "https://www.baidu.com/s?wd=%2F%2F&pn=0";
    } else if (name.starts_with("sogou-")) {
      page.engine = "sogou-current";
      page.pageUrl = "https://www.sogou.com/web?query=%2F%2F&page=1&ie=utf8";
    } else {
      page.engine = "so360";
      page.pageUrl = "https://www.so.com/s?q=%2F%2F&pn=1";
    }
    page.body = Gunzip(entry.path().string());
    pages.push_back(std::move(page));
  }
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.stem < b.stem; });
  if (pages.empty()) {
    std::fprintf(stderr, "dom_pages: no pages in %s\n", dir.c_str());
    std::exit(1);
  }
  return pages;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int MeasurePages(const std::string& dir, int rounds) {
  const std::vector<Page> pages = RealPages(dir);
  const Settings settings;
  keldwick::WalkEnvironment environment;  // no request is made
  double bare = 0;
  double whole = 0;
  std::size_t kept = 0;
  for (const Page& page : pages) {
    const EngineRunner runner(*keldwick::FindEngine(keldwick::BuiltInEngines(), page.engine),
                              settings, environment);
    const Text pageUrl = page.pageUrl;
    const Text needle = "//";
    double bestBare = 1e9;
    double bestWhole = 1e9;
    std::size_t links = 0;
    for (int round = 0; round < rounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      // Under the walk's budget, as a walk reads a page.
      keldwick::MatchBudget budget;
      budget.stop = [] { return false; };
      xmlDoc* doc =
          htmlReadMemory(page.body.data(), static_cast<int>(page.body.size()), nullptr, "UTF-8",
                         HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                             HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT);
      xmlFreeDoc(doc);
      bestBare = std::min(bestBare, Seconds(start));
      start = std::chrono::steady_clock::now();
      budget.deadline = start + std::chrono::seconds(3);
      const keldwick::PageLinks found = runner.ExaminePage(page.body, "", pageUrl, &budget);
      links = 0;
      for (const Text& link : found.links) links += keldwick::LinkPassesFilter(link, needle);
      bestWhole = std::min(bestWhole, Seconds(start));
    }
    bare += bestBare;
    whole += bestWhole;
    kept += links;
  }
  std::printf("{\"pages\": %zu, \"bare_seconds\": %.9f, \"whole_seconds\": %.9f, \"kept\": %zu}\n",
              pages.size(), bare, whole, kept);
  return 0;
}

// Page n: a real Baidu page whose result links name page n, so that every
// page brings links of its own and the walk goes on to the last.
std::string WalkPage(const std::string& page, std::int64_t n) {
  std::string out;
  out.reserve(page.size() + 200);
  const std::string marker = "/link?url=";
  const std::string stamp = marker + "p" + std::to_string(n) + "-";
  std::size_t at = 0;
  for (std::size_t found; (found = page.find(marker, at)) != std::string::npos;
       at = found + marker.size()) {
    out.append(page, at, found - at);
    out += stamp;
  }
  out.append(page, at, std::string::npos);
  return out;
}

int MeasureWalk(const std::string& dir, std::int32_t pages, bool pattern) {
  const std::vector<Page> real = RealPages(dir);
  const Page& baidu = *std::find_if(real.begin(), real.end(),
                                    [](const Page& p) { return p.engine == "baidu-current"; });
  // Each reply is made when asked, so that the engine's memory does not grow
  // with the walk either.
  keldwick::test::LoopbackServer server([&](const keldwick::test::RawRequest& request) {
    keldwick::test::Reply reply;
    const std::size_t pn = request.target.rfind("&pn=");
    const std::int64_t n =
        pn == std::string::npos ? 0 : std::strtoll(request.target.c_str() + pn + 4, nullptr, 10);
    const std::int64_t index = n / 10;
    reply.bytes = index >= 0 && index < pages
                      ? keldwick::test::OkReply(WalkPage(baidu.body, index + 1),
                                                "Content-Type: text/html; charset=utf-8\r\n")
                      : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return reply;
  });
  // baidu-current as a user points it at the engine: keldwick.ini.
  Settings settings;
  std::vector<std::string> problems;
  keldwick::ApplyIniText(settings,
                         "[engine baidu-current]\nurl = http://" + server.HostAndPort() +
                             "/s?wd={query}&pn={page}\ndelay = 0\nresolve =\nmax-pages = " +
                             std::to_string(pages) + "\n" +
                             (pattern ? "result =\nresult-url =\nlink = href=\"(http://www\\."
                                        "baidu\\.com/link\\?url=[^\"]+)\"\n"
                                      : ""),
                         "keldwick.ini", problems);
  if (!problems.empty()) {
    std::fprintf(stderr, "dom_pages: %s\n", problems.front().c_str());
    return 1;
  }
  keldwick::WalkEnvironment environment = keldwick::DefaultWalkEnvironment();
  EngineRunner runner(*keldwick::FindEngine(settings.engineDefinitions, "baidu-current"), settings,
                      environment);
  struct Quiet final : keldwick::WalkServices {
    void ShowProgress(const Text&) override {}
    void PausePoint() override {}
  } services;
  const auto start = std::chrono::steady_clock::now();
  const keldwick::EngineWalk walk = runner.Walk("link", "link", services);
  const double seconds = Seconds(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"pages\": %d, \"fetched\": %d, \"links\": %d, \"failed\": %d, \"seconds\": %.6f, "
      "\"peak_rss_kib\": %ld}\n",
      pages, walk.pagesFetched, static_cast<std::int32_t>(walk.links.size()), walk.failedRequests,
      seconds, usage.ru_maxrss);
  return walk.pagesFetched == pages && walk.failedRequests == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "pages") {
    return MeasurePages(argv[2], std::max(1, std::atoi(argv[3])));
  }
  if ((argc == 4 || (argc == 5 && std::string(argv[4]) == "pattern")) &&
      std::string(argv[1]) == "walk") {
    return MeasureWalk(argv[2], std::max(1, std::atoi(argv[3])), argc == 5);
  }
  std::fputs("usage: dom_pages pages DIR ROUNDS | dom_pages walk DIR PAGES [pattern]\n", stderr);
  return 2;
}
