// A fake search engine on loopback for benchmarks.
//
//   fake_engine PAGES [--engines baidu,sogou,yahoo]
//
// Prints its port on a line of its own, then serves until it is killed. For
// every listed engine, pages 1 to PAGES each hold 100 result links in that
// engine's form inside about 200 KB of a real result page (GBK for Baidu and
// Sogou, UTF-8 for Yahoo); every page but the last offers the next-page
// marker. Engines left out answer page 1 without links or marker, so a walk
// there ends at once. Other targets get an empty 404.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "loopback_server.h"
#include "text/codepage.h"

namespace {

using keldwick::Utf8ToGbk;
using keldwick::test::LoopbackServer;
using keldwick::test::OkReply;
using keldwick::test::RawRequest;
using keldwick::test::Reply;

constexpr std::size_t kPageBytes = 200 * 1024;
constexpr int kLinksPerPage = 100;

enum class Engine { kBaidu, kSogou, kYahoo };

struct Request {
  Engine engine;
  std::int64_t page;
};

// The engine and page number a target asks for, from its path and page key.
std::optional<Request> ParseTarget(std::string_view target) {
  struct Form {
    Engine engine;
    std::string_view path;
    std::string_view pageKey;
  };
  constexpr Form kForms[] = {{Engine::kBaidu, "/s?wd=", "&pn="},
                             {Engine::kSogou, "/web?query=", "&page="},
                             {Engine::kYahoo, "/s?q=", "&page="}};
  for (const Form& form : kForms) {
    if (!target.starts_with(form.path)) continue;
    const std::size_t key = target.rfind(form.pageKey);
    if (key == std::string_view::npos) return std::nullopt;
    const std::int64_t value = std::strtoll(target.data() + key + form.pageKey.size(), nullptr, 10);
    return Request{form.engine, form.engine == Engine::kBaidu ? value / 10 + 1 : value};
  }
  return std::nullopt;
}

// A real result page without its own next-page marker, as GBK, cut at a
// character start so that it is about `bytes` long.
std::string Filler(std::size_t bytes) {
  std::ifstream in(KELDWICK_PAGES_DIR "/baidu-1.html", std::ios::binary);
  std::string utf8{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (utf8.empty()) {
    std::fprintf(stderr, "fake_engine: cannot read %s\n", KELDWICK_PAGES_DIR "/baidu-1.html");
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

class FakeEngine {
 public:
  FakeEngine(std::int64_t pages, std::set<Engine> engines)
      : pages_(pages), engines_(std::move(engines)) {
    const std::string filler = Filler(kPageBytes - kLinksPerPage * 120);
    head_ = filler.substr(0, filler.size() / 2);
    tail_ = filler.substr(filler.size() / 2);
  }

  Reply Answer(const RawRequest& request) const {
    const std::optional<Request> asked = ParseTarget(request.target);
    if (!asked || asked->page < 1 || asked->page > pages_) {
      return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    }
    if (!engines_.contains(asked->engine)) return Reply{OkReply(head_ + tail_)};
    return Reply{OkReply(Page(asked->engine, asked->page))};
  }

 private:
  std::string Page(Engine engine, std::int64_t page) const {
    const std::string_view open =
        engine == Engine::kSogou
            ? R"html(<h3 class="pt"><a name="dttl" target="_blank" href=")html"
            : R"html(<h3 class="t"><a onmousedown="return c({'fm':'as'})" href=")html";
    std::string body = head_;
    for (int i = 1; i <= kLinksPerPage; ++i) {
      body += open;
      body += "http://bbs" + std::to_string(i) + ".site" + std::to_string(page) +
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
    return engine == Engine::kYahoo ? keldwick::GbkToUtf8(body) : body;
  }

  std::int64_t pages_;
  std::set<Engine> engines_;
  std::string head_;
  std::string tail_;
};

int Usage() {
  std::fputs("usage: fake_engine PAGES [--engines baidu,sogou,yahoo]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  const std::int64_t pages = std::strtoll(argv[1], nullptr, 10);
  if (pages < 1) return Usage();
  std::set<Engine> engines = {Engine::kBaidu, Engine::kSogou, Engine::kYahoo};
  if (argc == 4) {
    if (std::string_view(argv[2]) != "--engines") return Usage();
    engines.clear();
    const std::string list = std::string(argv[3]) + ",";
    for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
         start = comma + 1) {
      const std::string name = list.substr(start, comma - start);
      if (name == "baidu") {
        engines.insert(Engine::kBaidu);
      } else if (name == "sogou") {
        engines.insert(Engine::kSogou);
      } else if (name == "yahoo") {
        engines.insert(Engine::kYahoo);
      } else {
        return Usage();
      }
    }
  }
  const FakeEngine engine(pages, std::move(engines));
  LoopbackServer server([&engine](const RawRequest& request) { return engine.Answer(request); });
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  for (;;) pause();
}
