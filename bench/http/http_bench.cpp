// Gzip decoding of a real result page and whole exchanges against a loopback
// server: the cost the HTTP engine adds to every page a collector walks.
#include <benchmark/benchmark.h>

#include <string>

#include "gzip_support.h"
#include "http/gzip.h"
#include "http/timed_request.h"
#include "loopback_server.h"
#include "saved_pages.h"

namespace keldwick {
namespace {

const std::string& Page() {
  static const std::string page = test::SavedPageOrExit("baidu-1.html");
  return page;
}

void BM_InflatePage(benchmark::State& state) {
  const std::string packed = test::Gzip(Page());
  for (auto _ : state) benchmark::DoNotOptimize(InflateGzipBody(packed));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_InflatePage);

// One page per exchange, plain or gzip-coded, as a collector fetches it.
void BM_TimedRequestPage(benchmark::State& state) {
  const bool gzip = state.range(0) != 0;
  const std::string reply = gzip ? test::OkReply(test::Gzip(Page()), "Content-Encoding: gzip\r\n")
                                 : test::OkReply(Page());
  test::LoopbackServer server([&reply](const test::RawRequest&) { return test::Reply{reply}; });
  const Text url = "http://" + server.HostAndPort() + "/s?wd=example.com&pn=0";
  for (auto _ : state) {
    if (TimedRequest(url).size() != Page().size()) state.SkipWithError("wrong body");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimedRequestPage)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace keldwick

BENCHMARK_MAIN();
