// FindText and the GBK -> UTF-8 conversion on a real Baidu result page, as
// the engine received it: in GBK.
#include <benchmark/benchmark.h>

#include <string>

#include "saved_pages.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

const std::string& PageUtf8() {
  static const std::string page = test::SavedPageOrExit("baidu-1.html");
  return page;
}

const Text& PageGbk() {
  static const Text page = Utf8ToGbk(PageUtf8()).Bytes();
  return page;
}

void FindMarker(benchmark::State& state, const std::string& markerUtf8, bool ignoreCase) {
  const Text& page = PageGbk();
  const Text marker = Utf8ToGbk(markerUtf8).Bytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindText(page, marker, std::nullopt, ignoreCase));
  }
  state.counters["found_at"] = FindText(page, marker, std::nullopt, ignoreCase);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// The next-page marker sits near the end of the page.
void BM_FindTextNextPageMarker(benchmark::State& state) {
  FindMarker(state, "class=\"n\">下一页", false);
}
// The last page of a walk: the marker is absent and the whole page is read.
void BM_FindTextMiss(benchmark::State& state) { FindMarker(state, "class=\"n\">尾页", false); }
void BM_FindTextMissIgnoreCase(benchmark::State& state) {
  FindMarker(state, "CLASS=\"N\">尾页", true);
}

void BM_GbkToUtf8(benchmark::State& state) {
  const Text& page = PageGbk();
  for (auto _ : state) benchmark::DoNotOptimize(GbkToUtf8(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_Utf8ToGbk(benchmark::State& state) {
  const std::string& page = PageUtf8();
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToGbk(page).Bytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

BENCHMARK(BM_FindTextNextPageMarker);
BENCHMARK(BM_FindTextMiss);
BENCHMARK(BM_FindTextMissIgnoreCase);
BENCHMARK(BM_GbkToUtf8);
BENCHMARK(BM_Utf8ToGbk);

}  // namespace
}  // namespace keldwick

BENCHMARK_MAIN();
