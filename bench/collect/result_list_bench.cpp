// Growing one result list the way a long walk does: every link new, then
// every link seen again. Time per link should stay flat as the list grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engines/result_list.h"

namespace keldwick {
namespace {

std::vector<std::string> Links(std::int64_t count) {
  std::vector<std::string> links;
  for (std::int64_t i = 0; i < count; ++i) {
    links.push_back("http://bbs" + std::to_string(i % 100) + ".site" + std::to_string(i / 100) +
                    ".net/viewthread.php?tid=" + std::to_string(i) + "&url=www.example.com");
  }
  return links;
}

void BM_AddIfAbsent(benchmark::State& state) {
  const std::vector<std::string> links = Links(state.range(0));
  for (auto _ : state) {
    ResultList list;
    for (const std::string& link : links) AddIfAbsent(link, list);
    for (const std::string& link : links) AddIfAbsent(link, list);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_AddIfAbsent)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldwick

BENCHMARK_MAIN();
