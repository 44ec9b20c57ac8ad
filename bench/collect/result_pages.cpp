#include "result_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "text/codepage.h"

namespace keldwick::bench {
namespace {

constexpr std::size_t kPageBytes = 200 * 1024;
constexpr int kLinksPerPage = 100;

// A real result page without its own next-page marker, as GBK, cut at a
// character start so that it is about `bytes` long.
std::string Filler(std::size_t bytes) {
  std::ifstream in(KELDWICK_PAGES_DIR "/baidu-1.html", std::ios::binary);
  std::string utf8{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (utf8.empty()) {
    std::fprintf(stderr, "cannot read %s\n", KELDWICK_PAGES_DIR "/baidu-1.html");
    std::exit(2);
  }
  const std::string marker = "下一页";
  for (std::size_t at = utf8.find(marker); at != std::string::npos; at = utf8.find(marker, at)) {
    utf8.replace(at, marker.size(), "next");
  }
  std::string gbk = Utf8ToGbk(utf8);
  std::size_t cut = 0;
  while (cut < gbk.size() && cut < bytes) {
    cut += static_cast<unsigned char>(gbk[cut]) >= 0x80 ? 2 : 1;
  }
  gbk.resize(std::min(cut, gbk.size()));
  return gbk;
}

}  // namespace

std::optional<Engine> EngineNamed(std::string_view name) {
  if (name == "baidu") return Engine::kBaidu;
  if (name == "sogou") return Engine::kSogou;
  if (name == "yahoo") return Engine::kYahoo;
  return std::nullopt;
}

ResultPages::ResultPages(std::int64_t pages, bool sameLinks)
    : pages_(pages), sameLinks_(sameLinks) {
  const std::string filler = Filler(kPageBytes - kLinksPerPage * 120);
  head_ = filler.substr(0, filler.size() / 2);
  tail_ = filler.substr(filler.size() / 2);
}

std::string ResultPages::Page(Engine engine, std::int64_t page) const {
  const std::string_view open =
      engine == Engine::kSogou
          ? R"html(<h3 class="pt"><a name="dttl" target="_blank" href=")html"
          : R"html(<h3 class="t"><a onmousedown="return c({'fm':'as'})" href=")html";
  const std::string site = std::to_string(sameLinks_ ? 1 : page);
  std::string body = head_;
  for (int i = 1; i <= kLinksPerPage; ++i) {
    body += open;
    body += "http://bbs" + std::to_string(i) + ".site" + site +
            ".net/viewthread.php?tid=" + std::to_string(i) + "&url=www.example.com";
    body += "\" target=\"_blank\">\xCD\xF8\xD2\xB3</a></h3>\n";
  }
  if (page < pages_) {
    switch (engine) {
      case Engine::kBaidu:
        body += Utf8ToGbk(R"(<a href="/s?pn=10" class="n">下一页&gt;</a>)");
        break;
      case Engine::kSogou:
        body += Utf8ToGbk(R"(<a id="sogou_next" href="?page=2" class="np">下一页</a>)");
        break;
      case Engine::kYahoo:
        body += Utf8ToGbk(R"(<a href="/s?page=2" class="next">下一页</a>)");
        break;
    }
  }
  body += tail_;
  return engine == Engine::kYahoo ? GbkToUtf8(body) : body;
}

}  // namespace keldwick::bench
