// A fake search engine on loopback for benchmarks.
//
//   fake_engine PAGES [--engines baidu,sogou,yahoo] [--same-links]
//
// Prints its port on a line of its own, then serves until it is killed. For
// every listed engine, pages 1 to PAGES each hold 100 result links in that
// engine's form inside about 200 KB of a real result page (GBK for Baidu and
// Sogou, UTF-8 for Yahoo); every page but the last offers the next-page
// marker. With --same-links every page holds the links of page 1 (and, from
// page 2 on, one of its own that the address filter drops). Engines
// left out answer page 1 with a small page of no results, so a walk there
// ends at once. Other targets get an empty 404. Requests are served on a pool of
// threads that grows with the number of connections at once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "loopback_server.h"
#include "result_pages.h"

namespace {

using keldwick::bench::Engine;
using keldwick::bench::ResultPages;
using keldwick::test::LoopbackServer;
using keldwick::test::OkReply;
using keldwick::test::RawRequest;
using keldwick::test::Reply;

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

Reply Send(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

class FakeEngine {
 public:
  FakeEngine(std::int64_t pages, std::set<Engine> engines, bool sameLinks)
      : pages_(pages, sameLinks), engines_(std::move(engines)) {
    // A page of no results: the saved page around the links would be a
    // page of another engine's markup, which the walk reports as not read.
    blankReply_ = OkReply("<html><head><title>no results</title></head><body></body></html>");
  }

  Reply Answer(const RawRequest& request) const {
    const std::optional<Request> asked = ParseTarget(request.target);
    if (!asked || asked->page < 1 || asked->page > pages_.Pages()) {
      return Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    if (!engines_.contains(asked->engine)) return Send(blankReply_);
    return Send(OkReply(pages_.Page(asked->engine, asked->page)));
  }

 private:
  ResultPages pages_;
  std::set<Engine> engines_;
  std::string blankReply_;
};

int Usage() {
  std::fputs("usage: fake_engine PAGES [--engines baidu,sogou,yahoo] [--same-links]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::int64_t pages = std::strtoll(argv[1], nullptr, 10);
  if (pages < 1) return Usage();
  std::set<Engine> engines = {Engine::kBaidu, Engine::kSogou, Engine::kYahoo};
  bool sameLinks = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--same-links") {
      sameLinks = true;
      continue;
    }
    if (option != "--engines" || i + 1 == argc) return Usage();
    engines.clear();
    const std::string list = std::string(argv[++i]) + ",";
    for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
         start = comma + 1) {
      const std::optional<Engine> engine =
          keldwick::bench::EngineNamed(list.substr(start, comma - start));
      if (!engine) return Usage();
      engines.insert(*engine);
    }
  }
  const FakeEngine engine(pages, std::move(engines), sameLinks);
  LoopbackServer server([&engine](const RawRequest& request) { return engine.Answer(request); });
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  for (;;) pause();
}
