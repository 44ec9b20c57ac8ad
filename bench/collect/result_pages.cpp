#include "result_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fake_engines.h"
#include "saved_pages.h"
#include "text/codepage.h"

namespace keldwick::bench {
namespace {

constexpr std::size_t kPageBytes = 200 * 1024;
constexpr int kLinksPerPage = 100;

// A real result page without its own next-page marker, as GBK, cut at a
// character start so that it is about `bytes` long.
std::string Filler(std::size_t bytes) {
  std::string utf8 = test::SavedPageOrExit("baidu-1.html");
  const std::string marker = "下一页";
  for (std::size_t at = utf8.find(marker); at != std::string::npos; at = utf8.find(marker, at)) {
    utf8.replace(at, marker.size(), "next");
  }
  std::string gbk = Utf8ToGbk(utf8).Bytes();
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
  headUtf8_ = GbkToUtf8(head_);
  tailUtf8_ = GbkToUtf8(tail_);
}

std::string ResultPages::Page(Engine engine, std::int64_t page) const {
  const std::string site = std::to_string(sameLinks_ ? 1 : page);
  std::vector<std::string> links;
  for (int i = 1; i <= kLinksPerPage; ++i) {
    links.push_back("http://bbs" + std::to_string(i) + ".site" + site +
                    ".net/viewthread.php?tid=" + std::to_string(i) + "&url=www.example.com");
  }
  // A walk ends at a page that brings nothing new; one result of its own,
  // which the address filter drops, keeps a walk over the same links going.
  if (sameLinks_ && page > 1) {
    links.push_back("http://bbs.page" + std::to_string(page) + ".net/viewthread.php?tid=1");
  }
  const bool hasNext = page < pages_;
  // The test fake engines' page, with the saved page around its links.
  std::string body;
  switch (engine) {
    case Engine::kBaidu:
      body = test::BaiduPage(links, hasNext);
      break;
    case Engine::kSogou:
      body = test::SogouPage(links, hasNext);
      break;
    case Engine::kYahoo:
      body = test::YahooPage(links, hasNext);
      break;
  }
  const bool utf8 = engine == Engine::kYahoo;
  const std::size_t open = body.find("<body>");
  const std::size_t close = body.rfind("</body>");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    std::fprintf(stderr, "result_pages: the fake engine's page has no body\n");
    std::exit(2);
  }
  body.insert(close, utf8 ? tailUtf8_ : tail_);
  body.insert(open + 6, utf8 ? headUtf8_ : head_);
  return body;
}

}  // namespace keldwick::bench
